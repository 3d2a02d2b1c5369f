// Puts a test certificate authority (a DER file) into the machine's Root store of the prefix,
// so that the delivery tests' peers are trusted by the standard validation. Runs in a process
// of its own: a process reads the Root store once, at its first chain check.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  FILE* f = _wfopen(argv[1], L"rb");
  if (!f) return 3;
  std::vector<unsigned char> der(65536);
  const size_t n = fread(der.data(), 1, der.size(), f);
  fclose(f);
  if (n == 0 || n == der.size()) return 4;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 5;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(n),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return ok ? 0 : 6;
}
