// A fake JVC or Sony projector (tests/fakes/fakeProjector) started as a child program on a
// loopback address, with its port and its log of what it received.
#pragma once
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testSupport.h"
#include "zetStrings.h"

class FakeProjector {
 public:
  // Starts the fake with its script; false when it did not report its port in time.
  bool Start(const std::string& kind, const std::string& bind, const std::wstring& extra = L"") {
    static int serial = 0;
    const std::wstring dir = testsupport::MakeTempDir(L"projector" + std::to_wstring(++serial));
    ready_ = dir + L"ready.txt";
    log_ = dir + L"log.txt";
    const std::wstring args = L"--kind " + AnsiToWide(kind) + L" --bind " + AnsiToWide(bind) + L" --ready \"" + ready_ +
                              L"\" --log \"" + log_ + L"\" " + extra;
    if (!child_.Start(L"fakeProjector.exe", args)) return false;
    return testsupport::WaitFor([&] {
      std::ifstream f{std::filesystem::path(ready_)};
      return static_cast<bool>(f >> port_) && port_ > 0;
    });
  }
  uint16_t Port() const { return static_cast<uint16_t>(port_); }
  // The log: per line the connection number, then the bytes received in hexadecimal.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream f{std::filesystem::path(log_)};
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  int Connections() const {
    int n = 0;
    for (const std::string& l : Log()) n += l.find(' ') == std::string::npos;
    return n;
  }

 private:
  testsupport::Child child_;
  std::wstring ready_, log_;
  int port_ = 0;
};
