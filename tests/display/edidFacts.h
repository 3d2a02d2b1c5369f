// The real EDIDs of tests/display/edids as edidDecodeFacts.py left them in bin/edidFacts: per EDID its
// bytes and the facts Debian's edid-decode printed for it ("key=value", lists comma-separated).
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testSupport.h"
#include "zetStrings.h"

namespace edidfacts {

using Facts = std::map<std::string, std::string>;

struct Sample {
  std::string name;
  std::string bytes;
  Facts facts;
};

// Binary mode keeps every byte of an EDID unchanged, but it also keeps a carriage return at the
// end of a text line. A file that cannot be opened gives an empty string.
inline std::string ReadFile(const std::wstring& path) {
  std::ifstream f(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Pairs each .bin with the .txt of the same stem. A missing text leaves the facts empty, and a
// missing folder gives an empty list, which the sample count test catches.
inline std::vector<Sample> LoadSamples() {
  std::vector<Sample> samples;
  const std::wstring dir = testsupport::ExeDir() + L"edidFacts\\";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*.bin").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return samples;
  do {
    std::wstring file = fd.cFileName;
    const std::wstring stem = file.substr(0, file.size() - 4);
    Sample s;
    s.name = WideToAnsi(stem);
    s.bytes = ReadFile(dir + file);
    std::istringstream lines(ReadFile(dir + stem + L".txt"));
    for (std::string line; std::getline(lines, line);) {
      // Splitting at the first '=' lets a value contain more of them: "a=b=c" stores "b=c" under
      // "a". A repeated key keeps its last value.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) s.facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    samples.push_back(std::move(s));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  // FindNextFileW promises no order; the mutation test's seeded generator needs a fixed one to
  // repeat its run.
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return samples;
}

// Loaded on the first call and kept until exit, so pointers from FindSample stay valid.
inline const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = LoadSamples();
  return samples;
}

inline const Sample* FindSample(const std::string& name) {
  for (const Sample& s : Samples())
    if (s.name == name) return &s;
  return nullptr;
}

inline bool Has(const Facts& f, const std::string& key) { return f.count(key) != 0; }
// A missing key looks like an empty value; ask Has first before std::stoi, which throws on empty
// text.
inline std::string Get(const Facts& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}
inline std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream s(list);
  for (std::string i; std::getline(s, i, ',');)
    if (!i.empty()) items.push_back(i);
  return items;
}
// A decimal number as the EDID texts show it: upper-case hexadecimal without leading zeros.
inline std::string UpperHex(const std::string& decimal) {
  char text[16];
  // "4660" becomes "1234"; std::stoul throws on empty or non-numeric text.
  std::snprintf(text, sizeof(text), "%lX", std::stoul(decimal));
  return text;
}
// Compares whole items, so "10" is not found in "110,12".
inline bool ListHas(const std::string& list, const std::string& item) {
  const std::vector<std::string> items = Items(list);
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace edidfacts
