// What the option pages share beyond the frame's patterns: strengths shown by an up-down with a
// read-only edit, the anti-bloating strength list, enabling by name, and the guard that keeps a
// page the user did not touch from rewriting its folder.
#pragma once
#include <initializer_list>
#include <string>

#include "treeFormPages.h"

// How the edit beside a strength up-down shows the position.
enum TStrengthForm : int { sfInteger = 0, sfTenths = 1, sfHundredths = 2 };
std::wstring StrengthText(int position, TStrengthForm form);

// An up-down named "...UpDown" with its read-only, always disabled edit "...Edit" at its left
// (edit w pixels wide); clicks run handler (the strength up-down pattern).
UpDown* AddStrength(TFRaveloSettings& f, Control* parent, const char* upDownName, int min, int max, TStrengthForm form,
                    int x, int y, int w = 40, unsigned flags = 0);
// Shows the up-down's position in its edit.
void ShowStrength(TFRaveloSettings& f, UpDown& upDown);
// Loads an integer value into a strength up-down (missing: def; out of range: the nearest end).
void LoadStrength(TFRaveloSettings& f, const char* upDownName, IFolder* folder, const char* id, int def);
void WriteStrength(TFRaveloSettings& f, const char* upDownName, IFolder* folder, const char* id);

// A sharpening filter of the refinement and enhancement pages: its box and its strength.
struct TStrengthFilter {
  const char* box;
  const wchar_t* caption;
  const char* id;
  const char* upDown;
  const char* strengthId;
  int min, max, def;  // def: the strength a missing value shows
  TStrengthForm form;
  void (TFRaveloSettings::*handler)(Control* sender);  // of the box
};
// One row per filter from y on, 24 pixels apart, under a "strength" heading.
void AddStrengthFilters(TFRaveloSettings& f, Control* group, std::span<const TStrengthFilter> filters, int y);
void LoadStrengthFilters(TFRaveloSettings& f, IFolder* folder, std::span<const TStrengthFilter> filters);
void WriteStrengthFilters(TFRaveloSettings& f, IFolder* folder, std::span<const TStrengthFilter> filters);

// The anti-bloating strength list: 25, 50, 75, 100, 125, 150 percent.
ComboBox* AddAntiBloatCombo(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w);
// Item for a stored strength: 0..25, 26..50, ... 101..125, anything else item 5; missing 3.
int AntiBloatItem(const IIntegerValue* value);
// Stored strength for an item: 25 to 125 for items 0 to 4, 150 for any other.
int AntiBloatStrength(int item);
void LoadAntiBloat(TFRaveloSettings& f, const char* combo, IFolder* folder, const char* id);
void WriteAntiBloat(TFRaveloSettings& f, const char* combo, IFolder* folder, const char* id);

void EnableControls(TFRaveloSettings& f, std::initializer_list<const char*> names, bool on);
bool IsChecked(TFRaveloSettings& f, const char* name);

// Selects item i, or nothing when the list has no item i.
void SelectItem(ComboBox& combo, int i);

// A combo box wired to the change writer.
ComboBox* AddList(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w,
                  std::initializer_list<const wchar_t*> items);

// The guard: a page's load block ends with RememberLoadedPage; its write block begins with
// PageChangedSinceLoad and writes nothing while the page still shows what it loaded. Stored
// texts and numbers that the controls cannot show thus survive a visit to the page.
void RememberLoadedPage(TFRaveloSettings& f, const char* page);
bool PageChangedSinceLoad(TFRaveloSettings& f, const char* page);

// The CPU queue track bar: positions 4 to 24 are the size itself, 25 to 31 stand for 28, 32, 40,
// 48, 56, 64, 96 and 32 for 128; a stored size shows as the smallest position not below it.
int CpuQueueSize(int position);
int CpuQueuePosition(int size);

// The windowed and exclusive mode pages: the frame count combo and the four flush combos.
// Items of the frame count combo on the new path and the number each stands for.
int PrePresentsOfItem(int item);    // none selected (or another index): 4
int ItemOfPrePresents(int frames);  // a number not offered: the item of 4
// Lays out the path box, the frame count label and combo and the flush combos of a page whose
// control names end in suffix ("" or "Excl"), from y on.
void BuildPresentPath(TFRaveloSettings& f, TabSheet& page, const char* suffix, int y);
// Refills the frame count combo for the path the box shows, from the held numbers.
void FillFrameCountCombo(TFRaveloSettings& f, const char* suffix, int prePresents, int backbuffers);
void LoadFlushCombos(TFRaveloSettings& f, IFolder* folder, const char* suffix);
void WriteFlushCombos(TFRaveloSettings& f, IFolder* folder, const char* suffix);
