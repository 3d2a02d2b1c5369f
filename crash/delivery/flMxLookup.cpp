/*
 * Finds the mail server for an address by sending its own DNS queries over UDP. The domain is cut
 * from the address, then the system's name servers are asked for its MX records; without such
 * servers, NS queries first follow referrals down from the root servers to find some. Each round
 * sends one query to several servers and stops at the first reply with usable records, which the
 * parser checks against the query before it reads them. The authority and answers lists are
 * cleared and refilled by each round, so a caller must copy what it wants to keep.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "flMxLookup.h"

#include <algorithm>
#include <random>

#include "flDeliverySeams.h"
#include "zetStrings.h"

namespace {

constexpr size_t kMaxMessage = 512;
constexpr int kMaxReferrals = 10;
const char* const kRootServers[] = {"a.root-servers.net", "b.root-servers.net"};

unsigned short RandomId() {
  static std::random_device device;
  return static_cast<unsigned short>(device() & 0xFFFF);
}

unsigned Word(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

// Skips the name at position without reading it; false when it is malformed.
bool SkipName(const unsigned char* message, size_t& position, size_t limit) {
  std::string ignored;
  return DecodeDnsName(message, position, limit, ignored);
}

}  // namespace

// On success position moves behind the name as stored at the starting place, wherever pointers
// led; on failure it is unchanged. The root name decodes to an empty string.
bool DecodeDnsName(const unsigned char* message, size_t& position, size_t limit, std::string& name) {
  name.clear();
  size_t p = position;
  size_t resume = 0;  // position behind the first pointer
  int jumps = 0;
  for (;;) {
    if (p >= limit) return false;
    const unsigned len = message[p];
    if (len == 0) {
      ++p;
      break;
    }
    if (len >= 192) {
      if (p + 1 >= limit) return false;
      // The low 14 bits of the two bytes are an offset from the start of the message: C0 0C points
      // to 12, the first byte behind the header.
      const size_t target = ((len & 63u) << 8) | message[p + 1];
      // Only backwards, to a place before this pointer, and not for ever.
      if (target >= p || ++jumps > 64) return false;
      if (!resume) resume = p + 2;
      p = target;
      continue;
    }
    if (len > 63 || p + 1 + len > limit) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(message + p + 1), len);
    if (name.size() > 255) return false;
    p += 1 + len;
  }
  position = resume ? resume : p;
  return true;
}

std::string MailDomainOf(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos) return "";
  std::string domain = address.substr(at + 1);
  if (!domain.empty() && domain.back() == '>') domain.pop_back();
  return domain;
}

// Keeps at most the last three labels: "a.b.example.com" becomes "b.example.com", while
// "mail.example.com" has only two dots and stays as it is.
std::string BaseDomainOf(const std::string& domain) {
  int dots = 0;
  for (size_t i = domain.size(); i-- > 0;)
    if (domain[i] == '.' && ++dots == 3) return domain.substr(i + 1);
  return domain;
}

std::string BuildDnsQuery(const std::string& name, unsigned short queryType, unsigned short id) {
  std::string q;
  q += char(id >> 8);
  q += char(id & 0xFF);
  q += '\x01';  // recursion desired
  q += '\x00';
  // The explicit length is needed because the literal contains zero bytes. It holds the four
  // counts: one question and no other records.
  q += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t len = dot - start;
    // An empty label ends the name, so "example.com." with its final dot gives the same query as
    // "example.com".
    if (len == 0 || len > 63) break;
    q += char(len);
    q.append(name, start, len);
    start = dot + 1;
  }
  q += '\0';
  q += char(queryType >> 8);
  q += char(queryType & 0xFF);
  q += '\x00';
  q += '\x01';
  return q;
}

bool ParseDnsReply(const unsigned char* reply, size_t length, const std::string& query,
                   unsigned short queryType, std::vector<std::string>& authority,
                   std::vector<std::string>& answers) {
  authority.clear();
  answers.clear();
  // A built query has at least 17 bytes: 12 of header, the name's end, type and class. A reply at
  // least as long as the query can therefore be read up to the end of the question without further
  // checks.
  if (length < query.size() || length > kMaxMessage) return false;
  const auto* q = reinterpret_cast<const unsigned char*>(query.data());
  if (reply[0] != q[0] || reply[1] != q[1]) return false;  // another query's reply
  if (!(reply[2] & 0x80)) return false;                     // not a response
  if (reply[2] & 0x02) return false;                        // truncated: the records are not all there
  if ((reply[3] & 0x0F) != 0) return false;                 // an error code
  if (Word(reply + 4) != 1) return false;
  // The question must be ours (names compared ignoring case).
  for (size_t i = 12; i < query.size(); ++i)
    if (LowerCaseTable[reply[i]] != LowerCaseTable[q[i]]) return false;
  const unsigned anCount = Word(reply + 6), nsCount = Word(reply + 8);
  size_t pos = query.size();
  struct Mx {
    unsigned preference;
    std::string host;
  };
  std::vector<Mx> mx;
  auto readRecords = [&](unsigned count, bool intoAnswers) {
    for (unsigned i = 0; i < count; ++i) {
      if (!SkipName(reply, pos, length) || pos + 10 > length) return false;
      const unsigned type = Word(reply + pos), klass = Word(reply + pos + 2);
      const size_t dataLen = Word(reply + pos + 8);
      const size_t data = pos + 10;
      if (data + dataLen > length) return false;
      // pos moves to the next record before this one is judged, so that every continue below skips
      // just this record.
      pos = data + dataLen;
      const unsigned wanted = intoAnswers ? queryType : kDnsTypeNs;
      if (type != wanted || klass != 1) continue;  // records of other types are passed over
      size_t at = data;
      unsigned preference = 0;
      if (type == kDnsTypeMx) {
        if (dataLen < 3) continue;
        preference = Word(reply + data);
        at += 2;
      }
      std::string host;
      // The name must end within its own record, though pointers may lead back to earlier parts of
      // the message. A record that names only the root is skipped.
      if (!DecodeDnsName(reply, at, data + dataLen, host) || host.empty()) continue;
      if (intoAnswers && type == kDnsTypeMx)
        mx.push_back({preference, host});
      else
        (intoAnswers ? answers : authority).push_back(host);
    }
    return true;
  };
  if (!readRecords(anCount, true)) return false;
  // The authority records lie behind the answers, so the answers have to be walked first, even
  // when there are none, to bring pos to the right place.
  if (queryType == kDnsTypeNs && !readRecords(nsCount, false)) return false;
  // The lowest preference comes first, and hosts of equal preference keep the order of the reply.
  std::stable_sort(mx.begin(), mx.end(), [](const Mx& a, const Mx& b) { return a.preference < b.preference; });
  for (auto& m : mx) answers.push_back(m.host);
  return true;
}

void QueryNameServers(const std::string& name, const std::vector<std::string>& servers,
                      std::vector<std::string>& authority, std::vector<std::string>& answers,
                      unsigned short queryType) {
  authority.clear();
  answers.clear();
  const auto& seams = DeliverySeams();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 in local lets the system choose a free port.
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return;
  }
  const unsigned short id = RandomId();
  const std::string query = BuildDnsQuery(name, queryType, id);
  std::vector<sockaddr_in> asked;
  for (const auto& server : servers) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(seams.dnsPort);
    if (!ResolveHostAddress(server, to.sin_addr)) continue;
    if (sendto(s, query.data(), int(query.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        int(query.size()))
      asked.push_back(to);
  }
  // Replies from the servers asked only, one at a time, as many as queries went out; foreign
  // datagrams do not count but cannot stretch the whole wait either.
  const DWORD start = GetTickCount();
  // With three servers asked and 5000 ms per reply the whole wait is at most 15000 ms. When no
  // query went out it is 0 and the loop does not run.
  const DWORD total = seams.dnsWaitMs * DWORD(asked.size());
  size_t received = 0;
  DWORD waitStart = start;
  while (received < asked.size()) {
    const DWORD now = GetTickCount();
    // Unsigned differences stay right when the tick count wraps round to 0.
    if (now - start >= total || now - waitStart >= seams.dnsWaitMs) break;
    const DWORD left = std::min(total - (now - start), seams.dnsWaitMs - (now - waitStart));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{long(left / 1000), long(left % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) break;
    // The extra byte reveals an oversized datagram: one of 513 bytes fits the buffer but fails the
    // size check.
    unsigned char buf[kMaxMessage + 1];
    sockaddr_in from{};
    int fromLen = sizeof from;
    const int n = recvfrom(s, reinterpret_cast<char*>(buf), sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;  // an ICMP "port unreachable" shows up as an error here
    const bool fromAsked = std::any_of(asked.begin(), asked.end(), [&](const sockaddr_in& a) {
      return a.sin_addr.s_addr == from.sin_addr.s_addr && a.sin_port == from.sin_port;
    });
    if (!fromAsked) continue;
    if (size_t(n) > kMaxMessage || buf[0] != static_cast<unsigned char>(query[0]) ||
        buf[1] != static_cast<unsigned char>(query[1]))
      continue;
    // From here the reply counts as that of one server, even if it proves useless, and the next
    // one gets a fresh wait.
    ++received;
    waitStart = GetTickCount();
    if (ParseDnsReply(buf, size_t(n), query, queryType, authority, answers) &&
        (!answers.empty() || !authority.empty()))
      break;
    // Parsing can fail after some records were already stored, so the leftovers must go before the
    // next reply.
    authority.clear();
    answers.clear();
  }
  closesocket(s);
}

std::vector<std::string> GetDnsServers() {
  const auto& seams = DeliverySeams();
  if (seams.dnsServersSet) return seams.dnsServers;
  std::vector<std::string> list;
  HMODULE dll = LoadLibraryW(L"IpHlpApi.dll");
  if (!dll) return list;
  using TGetNetworkParams = DWORD(WINAPI*)(PFIXED_INFO, PULONG);
  auto get = reinterpret_cast<TGetNetworkParams>(GetProcAddress(dll, "GetNetworkParams"));
  ULONG size = 0;
  // The first call only asks for the size needed and is expected to fail with
  // ERROR_BUFFER_OVERFLOW.
  if (get && get(nullptr, &size) == ERROR_BUFFER_OVERFLOW && size > 0 && size < (1u << 20)) {
    std::vector<unsigned char> buf(size);
    auto* info = reinterpret_cast<FIXED_INFO*>(buf.data());
    if (get(info, &size) == ERROR_SUCCESS) {
      std::string first;
      // The server in current use goes to the front, and the loop below leaves it out so that it
      // is not asked twice.
      if (info->CurrentDnsServer) first = info->CurrentDnsServer->IpAddress.String;
      if (!first.empty()) list.push_back(first);
      for (IP_ADDR_STRING* a = &info->DnsServerList; a; a = a->Next) {
        const std::string text = a->IpAddress.String;
        if (!text.empty() && text != first) list.push_back(text);
      }
    }
  }
  FreeLibrary(dll);
  return list;
}

std::string LookupMxHosts(const std::string& address) {
  const std::string domain = MailDomainOf(address);
  if (domain.empty()) return "";
  const std::string base = BaseDomainOf(domain);
  TWinsockUse winsock;
  std::vector<std::string> servers = GetDnsServers(), authority, answers;
  if (servers.empty()) {
    const auto& roots = DeliverySeams().rootServers;
    std::vector<std::string> ask = roots.empty() ? std::vector<std::string>(std::begin(kRootServers), std::end(kRootServers))
                                                 : roots;
    QueryNameServers(base, ask, authority, answers, kDnsTypeNs);
    // named keeps the last referral that was not empty, since a query without a usable reply
    // clears authority. When no round brings an answer, these servers are asked for the MX
    // records.
    std::vector<std::string> named = authority;
    for (int i = 0; i <= kMaxReferrals && answers.empty() && !authority.empty(); ++i) {
      ask = authority;
      QueryNameServers(base, ask, authority, answers, kDnsTypeNs);
      if (!authority.empty()) named = authority;
    }
    if (answers.empty()) answers = named;
    servers = answers;
    if (servers.empty()) return "";
  }
  QueryNameServers(domain, servers, authority, answers, kDnsTypeMx);
  // A host name below the mail domain may have no MX record of its own, so the shortened domain
  // gets a second try with the same servers.
  if (answers.empty() && base != domain) QueryNameServers(base, servers, authority, answers, kDnsTypeMx);
  return answers.empty() ? "" : answers.front();
}
