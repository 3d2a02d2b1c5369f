// The loopback peers of the delivery tests: one Python process per test program, started on
// first use, with what each peer received logged as flat records.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace deliverytest {

using Record = std::map<std::string, std::string>;  // UTF-8 keys and values

// Starts the peers (once) and puts their test CA into the Root store. False when they did not
// come up.
bool StartPeers();
void StopPeers();
unsigned short PeerPort(const std::string& name);  // "smtp_good", "http", "dns", "closed"...
std::string PeerValue(const std::string& name);    // "user", "password"
std::wstring PeerFile(const std::string& name);    // a file of the work folder, as a Windows path
// Records of a log ("smtp", "scripted", "http", "dns"...), oldest first; ClearLog empties it.
std::vector<Record> ReadLog(const std::string& name);
void ClearLog(const std::string& name);
// Writes a file of the work folder (scripts for the scripted peers).
void WritePeerFile(const std::string& name, const std::string& content);
// Waits until the log holds at least count records.
std::vector<Record> WaitLog(const std::string& name, size_t count, unsigned timeoutMs = 30000);
int ToInt(const std::string& text);

}  // namespace deliverytest

namespace deliverytest {
// Seams for every delivery test: only "localhost" resolves (to 127.0.0.1), no proxy search, and
// every SMTP and DNS wait kPeerAnswersMs.
constexpr unsigned kPeerAnswersMs = 10000;
void UseLoopbackSeams();
std::wstring WriteTempFile(const std::wstring& name, const std::string& bytes);
}  // namespace deliverytest

namespace deliverytest {
// The whole content of a file; its first line, once it has one (waits up to 10 s).
std::string ReadFileBytes(const std::wstring& path);
std::string WaitFirstLine(const std::wstring& path);

// The named program (of this test run) loads the fake mapi32.dll beside it in place of the
// system's (the per-program form of mapi32=n), and its children log into work (no trailing
// backslash), until StopFakeMapi.
bool UseFakeMapi(const std::wstring& exeName, const std::wstring& work);
void StopFakeMapi(const std::wstring& exeName);
// Runs this test program again with only the tests of filter, the fake mapi32.dll loaded in
// place of the system's (the per-program form of mapi32=n), FL_MAPI_CHILD set and FAKE_MAPI_DIR
// = work (no trailing backslash). True when the child ran to its end.
bool RunWithFakeMapi(const std::wstring& filter, const std::wstring& work);

// Every delivery test program: loopback seams before the tests, peers stopped after them.
class PeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { UseLoopbackSeams(); }
  void TearDown() override { StopPeers(); }
};
}  // namespace deliverytest
