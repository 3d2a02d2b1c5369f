#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "linkwell.h"

namespace {

std::string Field(const std::wstring& name, const std::string& value) {
  std::string s;
  uint32_t n = uint32_t(name.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  s.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  n = uint32_t(value.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  return s + value;
}

bool Decode(const std::string& hello, const wchar_t* field, std::string& value) {
  BYTE* buf = nullptr;
  DWORD len = 0;
  const BOOL ok = AutoNet_DecodeHello(reinterpret_cast<const BYTE*>(hello.data()), DWORD(hello.size()), field, &buf, &len);
  value = buf ? std::string(reinterpret_cast<const char*>(buf), len) : std::string();
  if (buf) LocalFree(buf);
  return ok != 0;
}

}  // namespace

TEST(Linkwell, HelloFieldsAreFoundAndDamagedHelloIsRefused) {
  const std::string hello = Field(L"computerName", std::string("P\0C\0", 4)) + Field(L"exeFile", std::string("a\0", 2));
  std::string v;
  EXPECT_TRUE(Decode(hello, L"exeFile", v));
  EXPECT_EQ(std::string("a\0", 2), v);
  EXPECT_FALSE(Decode(hello, L"exeDescr", v));
  // Cut anywhere, or with lengths beyond the data, nothing is read past the end.
  for (size_t cut = 0; cut < hello.size(); ++cut) {
    const std::string part = hello.substr(0, cut);
    if (Decode(part, L"exeFile", v)) ADD_FAILURE() << cut;
  }
  std::string huge = hello;
  huge[0] = '\xff';
  huge[3] = '\x7f';
  EXPECT_FALSE(Decode(huge, L"exeFile", v));
}

TEST(Linkwell, IconsSurviveTheirBufferForm) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  BYTE* buf = nullptr;
  DWORD len = 0;
  ASSERT_TRUE(AutoNetHost_IconToBuf(icon, &buf, &len));
  std::string first(reinterpret_cast<const char*>(buf), len);
  HICON back = AutoNet_BufToIcon(buf, len);
  ASSERT_TRUE(back);
  EXPECT_FALSE(AutoNet_BufToIcon(buf, len - 1));
  EXPECT_FALSE(AutoNet_BufToIcon(buf, 7));
  LocalFree(buf);
  ASSERT_TRUE(AutoNetHost_IconToBuf(back, &buf, &len));
  const std::string second(reinterpret_cast<const char*>(buf), len);
  LocalFree(buf);
  ASSERT_EQ(first.size(), second.size());
  // Shape and opaque colours come back exactly; edge pixels may differ by rounding.
  size_t opaque = 0, differ = 0;
  for (size_t i = 8; i + 3 < first.size(); i += 4) {
    EXPECT_EQ(first[i + 3], second[i + 3]);
    if (uint8_t(first[i + 3]) == 255) {
      ++opaque;
      differ += first.compare(i, 3, second, i, 3) != 0;
    }
  }
  EXPECT_GT(opaque, 100u);
  EXPECT_EQ(0u, differ);
  DestroyIcon(back);
  std::string bogus(8 + 4, '\0');
  const uint32_t w = 1, h = 100000;
  memcpy(bogus.data(), &w, 4);
  memcpy(bogus.data() + 4, &h, 4);
  EXPECT_FALSE(AutoNet_BufToIcon(reinterpret_cast<const BYTE*>(bogus.data()), DWORD(bogus.size())));
}

TEST(Linkwell, UnknownConnectionsAnswerNothing) {
  BYTE* buf = reinterpret_cast<BYTE*>(1);
  DWORD len = 5;
  EXPECT_FALSE(AutoNet_Send(12345, "Ravelo", 1, "Stop", nullptr, 0, &buf, &len, 100));
  EXPECT_EQ(nullptr, buf);
  EXPECT_EQ(0u, len);
  EXPECT_FALSE(AutoNet_GetStorage(12345, "GraphState", &buf, &len));
  uint64_t zero = 0;
  DWORD pid = 0;
  EXPECT_FALSE(AutoNet_GetHello(12345, "", &zero, &buf, &len, &pid));
}
