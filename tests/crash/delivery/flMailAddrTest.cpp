/*
 * Checks how recipient lists, mail headers, ANSI address bytes and mailto links are built, then
 * lets the registered mailto program start for real. Most checks compare exact strings, from loose
 * input to the bytes or command line that leave the program. The mail code page is a setting
 * shared by the whole process, and the mailto command lives in the registry, so the tests that
 * change them put them back. The command tests need real files on disk, because the program path
 * is found by looking for them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "deliveryPeers.h"
#include "flBase.h"
#include "flMailAddr.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

// CountMailAddresses also rewrites its argument: both separators become a comma, and blanks and
// empty entries go. The first list has four pieces between separators, two of them empty, so 2
// remain; a list of separators alone gives 0.
TEST(FlMailAddr, ListsAndHeaders) {
  std::wstring list = L" a@x.test; ,b@y.test, ";
  EXPECT_EQ(2, CountMailAddresses(list));
  EXPECT_EQ(L"a@x.test,b@y.test", list);
  std::wstring none = L" ;, ";
  EXPECT_EQ(0, CountMailAddresses(none));
  const struct {
    std::wstring address;
    bool withName;
    std::string header;
  } cases[] = {
      {L"dev@maker.test", true, "<dev@maker.test>"},
      {L"Dev Team <dev@maker.test>", false, "<dev@maker.test>"},
      {L"Dev Team <dev@maker.test>", true, "\"Dev Team\" <dev@maker.test>"},
      {L"J\xfcrgen <j@maker.test>", true, "\"J\xfcrgen\" <j@maker.test>"},
      {L"\x4e2d\x6587 <c@maker.test>", true, "=?UTF-8?B?5Lit5paH?= <c@maker.test>"},
      {L"Say \"hi\" <s@maker.test>", true, "\"Say \\\"hi\\\"\" <s@maker.test>"},
      {L"Bob\r\nBcc: x@evil.test <b@maker.test>", true, "\"BobBcc: x@evil.test\" <b@maker.test>"},
      {L"b@maker.test\r\nRCPT TO:x@evil.test", false, ""},
      {L"two@at@maker.test", false, ""},
      {L"no address", true, ""},
      // fullwidth ">", ",", "<" and "@": no best-fit look-alike reaches the bytes
      {L"x\xff1e@y.test", false, ""},
      {L"Dev <d\xff1e\xff0c\xff1c@e.test>", true, ""},
      {L"a\xff20" L"b@c.test", false, ""},
  };
  // An empty header means refused. Line breaks are dropped from a display name, where they would
  // otherwise start a new header line, but inside the address they refuse the whole entry.
  for (const auto& c : cases) EXPECT_EQ(c.header, MailAddressHeader(c.address, c.withName)) << Utf16ToUtf8(c.address);
}

// Where the ANSI code page is UTF-8, the conversion without look-alikes takes no flags: every
// address still goes out, ASCII as it is (all that SMTP without SMTPUTF8 takes), others in UTF-8.
// A single-byte code page keeps refusing look-alikes.
TEST(FlMailAddr, AddressesInEveryCodePage) {
  const struct {
    UINT codePage;
    std::wstring address;
    std::string bytes;
  } cases[] = {
      {CP_UTF8, L"dev@maker.test", "dev@maker.test"},
      {CP_UTF8, L"j\xfcrgen@maker.test", "j\xc3\xbcrgen@maker.test"},
      {CP_UTF8, L"x\xff1e@y.test", "x\xef\xbc\x9e@y.test"},
      {1252, L"dev@maker.test", "dev@maker.test"},
      {1252, L"j\xfcrgen@maker.test", "j\xfcrgen@maker.test"},
      {1252, L"x\xff1e@y.test", ""},
      {1252, L"a\xff20" L"b@c.test", ""},
  };
  for (const auto& c : cases) {
    SetMailCodePage(c.codePage);
    EXPECT_EQ(c.bytes, AnsiMailAddress(c.address)) << c.codePage << " " << Utf16ToUtf8(c.address);
  }
  // The header takes its address through the same code page setting, so the UTF-8 case has to
  // yield a full header too.
  SetMailCodePage(CP_UTF8);
  EXPECT_EQ("\"Dev Team\" <dev@maker.test>", MailAddressHeader(L"Dev Team <dev@maker.test>", true));
  SetMailCodePage(CP_ACP);
}

// The last argument picks the separator between recipients, %2C for false and %3B for true,
// whichever one the input used.
TEST(FlMailAddr, MailtoTextAndCommand) {
  EXPECT_EQ("mailto:a@x.test%2Cb@y.test?subject=Bug%20report&body=Gr%C3%BC%C3%9Fe%0D%0A",
            MailtoText(L"a@x.test;b@y.test", L"Bug report", L"Grüße\r\n", false));
  EXPECT_EQ("mailto:a@x.test%3Bb@y.test?subject=&body=", MailtoText(L"a@x.test, b@y.test", L"", L"", true));

  // An unquoted program path with blanks: the longest start that names a file is the program,
  // never a shorter one that someone placed on the way.
  const std::wstring dir = testsupport::MakeTempDir(L"mailto");
  CreateDirectoryW((dir + L"Mail Program").c_str(), nullptr);
  // Cut at its first blank, the path below ends in "Mail", which with ".exe" added names the first
  // of these files. Empty files will do, as only their existence counts.
  for (const std::wstring& f : {dir + L"Mail.exe", dir + L"Mail Program\\mail.exe"})
    CloseHandle(CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  TMailtoCommand cmd;
  ASSERT_TRUE(BuildMailtoCommand(dir + L"Mail Program\\mail.exe /compose %1", "mailto:x", cmd));
  EXPECT_EQ(dir + L"Mail Program\\mail.exe", cmd.program);
  EXPECT_EQ(L"\"" + dir + L"Mail Program\\mail.exe\" /compose mailto:x", cmd.commandLine);
  ASSERT_TRUE(BuildMailtoCommand(L"\"" + dir + L"Mail.exe\"", "mailto:y", cmd));
  EXPECT_EQ(L"\"" + dir + L"Mail.exe\" mailto:y", cmd.commandLine) << "appended after a blank";
  EXPECT_FALSE(BuildMailtoCommand(dir + L"Nothing here.exe %1", "mailto:z", cmd));
  EXPECT_FALSE(BuildMailtoCommand(L"", "mailto:z", cmd));

  // A long body is cut below 32767 characters, never inside an escape.
  std::set<size_t> lengths;
  // Escapes are three characters long, so shifting their start by 0, 1 and 2 makes the limit fall
  // on each position within one. Backing off to a whole escape then gives the lengths 32766, 32765
  // and 32764 in some order.
  for (size_t pad = 0; pad < 3; ++pad) {
    std::string text = "mailto:" + std::string(pad, 'a');
    while (text.size() < 40000) text += "%0D";
    ASSERT_TRUE(BuildMailtoCommand(L"\"" + dir + L"Mail.exe\" %1", text, cmd));
    const size_t n = cmd.commandLine.size();
    EXPECT_TRUE(n >= 32764 && n <= 32766) << n;
    EXPECT_NE(L'%', cmd.commandLine[n - 1]) << "an escape stays whole";
    EXPECT_NE(L'%', cmd.commandLine[n - 2]) << "an escape stays whole";
    lengths.insert(n);
  }
  EXPECT_EQ(3u, lengths.size()) << "each of the three cuts occurs";
}

TEST(FlMailAddr, MailtoStartsTheRegisteredProgram) {
  const std::wstring dir = testsupport::MakeTempDir(L"mailtorun");
  const std::wstring marker = dir + L"mailto.log";
  const std::wstring key = L"mailto\\shell\\open\\command";
  const std::wstring old = QueryRegText(HKEY_CLASSES_ROOT, key, L"");
  ASSERT_TRUE(StoreRegText(HKEY_CLASSES_ROOT, key, L"",
                           L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + marker + L"\" %1"));
  EXPECT_TRUE(SendViaMailto(L"Dev <dev@maker.test>; ops@maker.test", L"Crash", L"a & b\r\n"));
  // Put back before the checks below, since a failing ASSERT leaves the test at once.
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", old);
  const std::string line = deliverytest::WaitFirstLine(marker);
  ASSERT_FALSE(line.empty());
  // Display names are gone from the link, and the "&" of the body is %26, as a bare one would
  // begin another field.
  EXPECT_EQ("mailto:dev@maker.test%2Cops@maker.test?subject=Crash&body=a%20%26%20b%0D%0A", line);
}

}  // namespace
