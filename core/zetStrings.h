// Interim: the few text helpers that zetTools needs until the string unit lands.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

std::string TrimTextA(std::string_view s);
std::wstring TrimTextW(std::wstring_view s);
std::string UInt32ToHexA(uint32_t v);
std::string UInt64ToHexA(uint64_t v);
int32_t ParseIntW(bool hex, const wchar_t* chars, int length);
std::string Utf16ToUtf8(std::wstring_view s);
std::wstring PathRootW(std::wstring_view path);
