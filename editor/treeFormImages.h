// Pictures of the settings tree: the form's own folder pictures and the named device pictures.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <span>

// Appends the form's eight pictures (4 is a closed folder, 6 an open one) and then the named
// ones; indices[i] receives the index of names[i] (-1 for a name without a picture).
void AddFormPictures(HIMAGELIST list, std::span<const wchar_t* const> names, std::span<int> indices);
// Appends the 16x16 icon resource of that name; a program without it gets the drawn twin.
// Returns the index, -1 when neither exists.
int AddNamedPicture(HIMAGELIST list, const wchar_t* name);
