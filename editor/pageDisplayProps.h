// The projector probes of the display properties page: the display subsystem's JVC and Sony
// probes, which tests may replace (null puts them back).
#pragma once
#include <windows.h>

#include <string>

// Each returns 0 (no projector), 1 (JVC) or 2 (Sony); the search also gives the address found.
using TTestProjector = int (*)(const std::string& address, HWND owner);
using TSearchProjector = int (*)(std::string& address, HWND owner);
void SetProjectorProbes(TTestProjector test, TSearchProjector search);

// A dotted IPv4 address other than 0.0.0.0 and 255.255.255.255.
bool IsValidProjectorAddress(const std::wstring& text);
