// Times report delivery against the loopback peers: a 1 MB report with a 2 MB picture over SMTP
// (STARTTLS, login) and over HTTPS, and an MX lookup through three referrals.
// scripts/delivery-bench.sh runs it beside Python's smtplib and http.client on the same bytes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "benchClock.h"
#include "deliveryPeers.h"
#include "flDeliverySeams.h"
#include "flMxLookup.h"
#include "flSmtp.h"
#include "flWinHttp.h"
#include "zetStrings.h"

using namespace deliverytest;

namespace {

// Returns the shortest round in seconds, or -1 as soon as one call of f reports failure. There is
// no warm-up call, so the first round counts too.
template <class F>
double Best(int rounds, F f) {
  // Larger than any real time, so the first successful round replaces it.
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = BenchSeconds();
    if (!f()) return -1;
    best = std::min(best, BenchSeconds() - t0);
  }
  return best;
}

}  // namespace

int main() {
  UseLoopbackSeams();
  if (!StartPeers()) {
    std::printf("the peers did not start\n");
    return 1;
  }
  // The fixed seed makes repeated runs of this program send the same bytes.
  std::mt19937 rnd(7);
  std::string report, picture(2u << 20, '\0');
  while (report.size() < (1u << 20)) report += "thread " + std::to_string(rnd() % 40) + ": frame $" + std::to_string(rnd()) + "\r\n";
  for (auto& c : picture) c = char(rnd());
  // Both files are written before the timing starts, so making the data is not measured.
  const std::wstring reportFile = WriteTempFile(L"bench-report.txt", report);
  const std::wstring pictureFile = WriteTempFile(L"bench-screen.png", picture);
  const std::wstring user = Utf8ToUtf16(PeerValue("user")), password = Utf8ToUtf16(PeerValue("password"));

  const double smtp = Best(3, [&] {
    return SendMailViaSmtp(L"crash@maker.test", L"dev@maker.test", L"", L"bench", L"body", {reportFile, pictureFile},
                           {L"bugreport.txt", L"screen.png"}, "localhost", user, password, PeerPort("smtp_good"),
                           false, true, nullptr, nullptr);
  });
  // The TWinHttp object is built and destroyed inside the lambda, so each round pays for its setup
  // and teardown.
  const double https = Best(3, [&] {
    TWinHttp http("https://localhost/upload", true, PeerPort("https"), true, L"", L"", L"", L"", "", "", L"", L"",
                  nullptr, nullptr);
    return http.Post(L"crash@maker.test", nullptr, {reportFile, pictureFile}, {L"bugreport.txt", L"screen.png"},
                     {L"BugReport", L"ScreenShot"});
  });
  // A reference to shared state: these changes must come before LookupMxHosts, and after the two
  // uploads they cannot affect their times.
  auto& seams = DeliverySeams();
  seams.dnsPort = PeerPort("dns");
  seams.dnsServersSet = true;
  seams.dnsServers.clear();
  seams.rootServers = {"127.0.0.5"};
  // Gives the name servers of the script below their loopback addresses; an unknown host yields an
  // empty string.
  seams.resolve = [](const std::string& host) {
    if (host == "ns.tld.test") return std::string("127.0.0.6");
    if (host == "ns.zone.test") return std::string("127.0.0.7");
    if (host == "ns.final.test") return std::string("127.0.0.2");
    return host == "localhost" ? std::string("127.0.0.1") : std::string();
  };
  // The root server refers to ns.tld.test, that one to ns.zone.test, which names ns.final.test,
  // and only there is the MX record. Each host name must match one in the resolver above.
  WritePeerFile("dns-script.json", R"({"127.0.0.5": {"maker.test/NS": {"ns": [["test", "ns.tld.test"]]}},
             "127.0.0.6": {"maker.test/NS": {"ns": [["maker.test", "ns.zone.test"]]}},
             "127.0.0.7": {"maker.test/NS": {"answer_ns": ["ns.final.test"]}},
             "127.0.0.2": {"maker.test/MX": {"mx": [[10, "mx.maker.test"]]}}})");
  // Comparing the host makes a wrong answer count as a failure rather than as a fast lookup.
  const double mx = Best(20, [&] { return LookupMxHosts("dev@maker.test") == "mx.maker.test"; });
  // A failed measurement prints as -1000.0 ms, since the -1 is scaled like a time.
  std::printf("%-48s %9.1f ms\n", "SMTP, STARTTLS and login, 1 MB + 2 MB", smtp * 1e3);
  std::printf("%-48s %9.1f ms\n", "HTTPS multipart upload, 1 MB + 2 MB", https * 1e3);
  std::printf("%-48s %9.2f ms\n", "MX lookup through three referrals", mx * 1e3);
  StopPeers();
  // The exit code is 1 if at least one of the three failed, otherwise 0.
  return smtp < 0 || https < 0 || mx < 0;
}
