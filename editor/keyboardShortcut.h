// Keyboard shortcuts as the renderer stores them: the modifiers present, always in the order
// "Ctrl+", "Alt+", "Shift+", then one key name; the empty text means no shortcut.
#pragma once
#include <string>

// Turns a shortcut typed in free form (aliases, "Strg", "-" or blanks between the parts, any
// letter case) into the stored form. False when the text names no known key.
bool NormalizeKeyboardShortcut(const std::wstring& input, std::wstring& shortcut);
