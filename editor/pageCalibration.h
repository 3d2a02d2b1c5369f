// The calibration page's texts: the measurement parsers and printers and the gamut name parser,
// shared with the HDR page and the 3DLUT tools.
#pragma once
#include <string>

// Turns eight coordinates or a spelling of a known gamut into "BT.709", "BT.2020" or "DCI-P3";
// anything else comes back tidied (tabs, commas, semicolons to single blanks, trimmed).
std::string ParseGamutName(const std::string& text);
// The tidying step of ParseGamutName alone.
std::string TidyGamutText(const std::string& text);
// The name a spelling stands for ("" when the text is no spelling).
std::string GamutSpellingName(const std::string& tidied);

// Validate a measurement editor's text and give its canonical (stored) form.
bool ParseGamutMeasurements(const std::wstring& memoText, std::wstring& text);
bool ParseGammaMeasurements(const std::wstring& memoText, std::wstring& text);

// The texts offered for a new measurement.
extern const wchar_t* const kGamutTemplate;
extern const wchar_t* const kGammaTemplate;
