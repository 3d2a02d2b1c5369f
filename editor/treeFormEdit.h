// Editing the shape of the settings tree (new device, EDID paste, drag and drop, context menu,
// Delete key): the parts other units and tests reach.
#pragma once
#include <cstdint>
#include <string>

class TFRaveloSettings;

// Connects the tree's mouse, key and menu events and the dialog's key preview to the handlers.
void WireTreeEditing(TFRaveloSettings& f);

// An EDID pasted as text: INF override lines or a list of hexadecimal byte values separated by
// commas or blanks. False (nothing to paste) unless it makes whole 128-byte blocks with a valid
// header and manufacturer letter.
bool ParseEdidPaste(const std::string& clipboard, std::string& edid);

// The tree's context menu is shown by this hook when one is set (tests answer it); it gets the
// menu text and returns the chosen item's number, 0 for none. Returns the previous hook.
using TTreeMenuHook = uint32_t (*)(const std::wstring& menuText);
TTreeMenuHook SetTreeMenuHook(TTreeMenuHook hook);
