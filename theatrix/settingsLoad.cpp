#include "settingsFetch.h"

// The settings tree comes with the settings object model; until it is linked in no export
// can be loaded, and a fetch ends in its "not loadable" message.
bool OpenSettingsFromExport(const std::string&, const std::string&, const std::wstring&, bool) { return false; }
