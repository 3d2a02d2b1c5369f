// General rendering page (folder "basicRendering"): delayed playback start, overlay, exclusive
// mode, desktop composition, presentation devices and the CPU and GPU queue sizes.
#include "optionPages.h"

namespace {

// The text stored in "disableAeroCfg" while MpFullscreenCheck is checked. The loader compares only
// with "always", so an unknown stored text also shows as checked and is replaced by this one when
// the page is written.
constexpr const wchar_t* kAeroFullscreen = L"while media player is in fullscreen mode";

// "separateDevice", or the older "enableGlitchHack" when only that one exists.
ZetPtr<IBooleanValue> SeparateDeviceValue(IFolder* folder) {
  // Loading and writing both use this lookup, so a changed state goes back into the value it was
  // read from. The result is null when neither name exists, and both callers test for that.
  if (auto v = FindBool(folder, "separateDevice")) return v;
  return FindBool(folder, "enableGlitchHack");
}

}  // namespace

// Maps a track bar position to a queue size. Up to 24 the position is the size; above that the
// steps grow coarser, so that a bar ending at 32 can reach 128. Position 26 reads kAbove24[1] and
// gives 32.
int CpuQueueSize(int position) {
  constexpr int kAbove24[] = {28, 32, 40, 48, 56, 64, 96};
  // Must stay ahead of the table lookup, which would otherwise get a negative index.
  if (position <= 24) return position;
  return position <= 31 ? kAbove24[position - 25] : 128;
}

// The way back from size to position. A size between two steps is rounded up to the next one: 30
// is above 28 but not above 32, so it gives position 26. Sizes above 96 end at 32, and so does a
// negative size, which no test in the loop accepts.
int CpuQueuePosition(int size) {
  if (size >= 0 && size <= 24) return size;
  for (int p = 25; p <= 31; ++p)
    if (size > 24 && size <= CpuQueueSize(p)) return p;
  return 32;
}

void BuildRenderTweakTab(TFRaveloSettings& f, TabSheet& page) {
  // The width is taken from x, so that indented boxes end at the same right edge, 471, as the
  // queue group (16 + 455).
  auto check = [&](const char* name, const wchar_t* caption, int x, int y) {
    return AddCheck(f, &page, name, caption, x, y, 471 - x);
  };
  check("DelayPlaybackStartCheck", L"delay playback start until render queue is &full", 16, 8)->OnClick =
      [&f](Control& s) { f.DelayPlaybackStartCheckClick(&s); };
  check("DelaySeekCheck", L"... also delay playback start after &seeking", 34, 28);
  check("OverlayCheck", L"enable &windowed overlay", 16, 52);
  check("ExclusiveCheck", L"enable automatic fullscreen &exclusive mode", 16, 72);
  check("DisableAeroCheck", L"disable desktop &composition", 16, 96)->OnClick = [&f](Control& s) {
    f.DisableAeroCheckClick(&s);
  };
  check("MpFullscreenCheck", L"... only while media player is in fullscree&n mode", 34, 116);
  check("SeparateDeviceCheck", L"use a separate device for &presentation", 16, 140)->OnClick = [&f](Control& s) {
    f.SeparateDeviceCheckClick(&s);
  };
  check("D3D11Check", L"use Direct&3D 11 for presentation", 16, 160)->OnClick = [&f](Control& s) {
    f.D3D11CheckClick(&s);
  };
  check("D3D11NoDelayCheck", L"... present a frame for every &VSync", 34, 180);
  check("DxvaDeviceCheck", L"use a separate device for &DXVA processing", 16, 204);

  auto* queues = AddGroup(f, &page, "QueueGroup", L"queue sizes", 16, 230, 455, 132);
  AddLabel(f, queues, "CpuQueueLabel", L"CPU queue size: 16", 12, 20);
  auto* cpu = f.Add<TrackBar>(ControlArgs{"CpuQueueTrack", L"", 6, 36, 440, 30, queues});
  // These are positions, not sizes: the top position 32 stands for a queue of 128.
  cpu->SetRange(4, 32);
  cpu->SetPageSize(4);
  cpu->OnChange = [&f](Control& s) { f.CpuQueueTrackChange(&s); };
  AddLabel(f, queues, "GpuQueueLabel", L"GPU queue size: 8", 12, 74);
  // The GPU track bar has the CPU one's step width, so that equal positions stand one above the other.
  const int gpuWidth = 22 + (440 - 22) * 20 / 28;
  // The CPU bar has 28 steps on 440 - 22 = 418 pixels. The GPU bar has 20 steps, so it gets 418 *
  // 20 / 28 = 298 pixels plus the fixed 22, which makes 320. A change to either range has to be
  // carried into this formula.
  auto* gpu = f.Add<TrackBar>(ControlArgs{"GpuQueueTrack", L"", 6, 90, gpuWidth, 30, queues});
  gpu->SetRange(4, 24);
  gpu->SetPageSize(4);
  gpu->OnChange = [&f](Control& s) { f.GpuQueueTrackChange(&s); };
}

// Fills the controls from the folder. Each box that governs another is loaded before the dependent
// one is enabled or disabled, because IsChecked reads the control and not the stored value.
void LoadRenderTweakTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("DelayPlaybackStartCheck"), folder, "delayPlaybackStart2");
  f.Ctl<CheckBox>("DelaySeekCheck").SetEnabled(IsChecked(f, "DelayPlaybackStartCheck"));
  LoadCheck(f.Ctl<CheckBox>("DelaySeekCheck"), folder, "delaySeek");
  LoadCheck(f.Ctl<CheckBox>("OverlayCheck"), folder, "enableOverlay");
  LoadCheck(f.Ctl<CheckBox>("ExclusiveCheck"), folder, "enableExclusive");
  LoadCheck(f.Ctl<CheckBox>("DisableAeroCheck"), folder, "disableAero");
  auto aero = FindBool(folder, "disableAero");
  auto cfg = FindStr(folder, "disableAeroCfg");
  // Unchecked only if both values exist and the text is exactly "always".
  f.Ctl<CheckBox>("MpFullscreenCheck").SetChecked(!aero || !cfg || cfg->GetValue() != L"always");
  f.Ctl<CheckBox>("MpFullscreenCheck").SetEnabled(IsChecked(f, "DisableAeroCheck"));
  auto separate = SeparateDeviceValue(folder);
  f.Ctl<CheckBox>("SeparateDeviceCheck").SetChecked(separate && separate->GetValue());
  LoadCheck(f.Ctl<CheckBox>("D3D11Check"), folder, "useD3d11", true);
  LoadCheck(f.Ctl<CheckBox>("D3D11NoDelayCheck"), folder, "d3d11noDelay", true);
  f.Ctl<CheckBox>("D3D11NoDelayCheck").SetEnabled(IsChecked(f, "D3D11Check"));
  LoadCheck(f.Ctl<CheckBox>("DxvaDeviceCheck"), folder, "dxvaDevice");
  auto cpu = FindInt(folder, "cpuQueueSize");
  // The CPU position is set before the GPU one because the change handlers push the other bar
  // along. With 12 and 16 stored, the GPU bar comes last and lifts the CPU bar to 16; in reverse
  // order the GPU bar would drop to 12.
  f.Ctl<TrackBar>("CpuQueueTrack").SetPosition(cpu ? CpuQueuePosition(cpu->GetValue()) : 16);
  auto gpu = FindInt(folder, "gpuQueueSize");
  f.Ctl<TrackBar>("GpuQueueTrack").SetPosition(gpu ? gpu->GetValue() : 8);
  // A position that did not move fired nothing: the labels follow the positions in any case.
  f.CpuQueueTrackChange(nullptr);
  f.GpuQueueTrackChange(nullptr);
  // Comes last, after the handlers have settled both bars, so that the remembered state is the one
  // the user sees.
  RememberLoadedPage(f, "RenderTweakTab");
}

void WriteRenderTweakTab(TFRaveloSettings& f, IFolder* folder) {
  // Without a change nothing is written, so a stored CPU size between two steps, such as 30, is
  // not replaced by the rounded 32 just because the page was shown.
  if (!PageChangedSinceLoad(f, "RenderTweakTab")) return;
  WriteCheck(f.Ctl<CheckBox>("DelayPlaybackStartCheck"), folder, "delayPlaybackStart2");
  WriteCheck(f.Ctl<CheckBox>("DelaySeekCheck"), folder, "delaySeek");
  WriteCheck(f.Ctl<CheckBox>("OverlayCheck"), folder, "enableOverlay");
  WriteCheck(f.Ctl<CheckBox>("ExclusiveCheck"), folder, "enableExclusive");
  WriteCheck(f.Ctl<CheckBox>("DisableAeroCheck"), folder, "disableAero");
  // The text is written only where "disableAero" exists too, the same condition under which the
  // loader looks at it.
  if (FindBool(folder, "disableAero"))
    if (auto cfg = FindStr(folder, "disableAeroCfg"))
      cfg->SetValue_(IsChecked(f, "MpFullscreenCheck") ? kAeroFullscreen : L"always");
  if (auto v = SeparateDeviceValue(folder)) v->SetValue(IsChecked(f, "SeparateDeviceCheck"));
  WriteCheck(f.Ctl<CheckBox>("D3D11Check"), folder, "useD3d11");
  WriteCheck(f.Ctl<CheckBox>("D3D11NoDelayCheck"), folder, "d3d11noDelay");
  WriteCheck(f.Ctl<CheckBox>("DxvaDeviceCheck"), folder, "dxvaDevice");
  if (auto v = FindInt(folder, "cpuQueueSize")) v->SetValue_(CpuQueueSize(f.Ctl<TrackBar>("CpuQueueTrack").Position()));
  if (auto v = FindInt(folder, "gpuQueueSize")) v->SetValue_(f.Ctl<TrackBar>("GpuQueueTrack").Position());
}

void TFRaveloSettings::DelayPlaybackStartCheckClick(Control* sender) {
  Ctl<CheckBox>("DelaySeekCheck").SetEnabled(IsChecked(*this, "DelayPlaybackStartCheck"));
  AnyChange(sender);
}

void TFRaveloSettings::DisableAeroCheckClick(Control* sender) {
  Ctl<CheckBox>("MpFullscreenCheck").SetEnabled(IsChecked(*this, "DisableAeroCheck"));
  AnyChange(sender);
}

void TFRaveloSettings::SeparateDeviceCheckClick(Control* sender) { AnyChange(sender); }

void TFRaveloSettings::D3D11CheckClick(Control* sender) {
  Ctl<CheckBox>("D3D11NoDelayCheck").SetEnabled(IsChecked(*this, "D3D11Check"));
  AnyChange(sender);
}

// Keeps the GPU position from exceeding the CPU position by pulling the GPU bar down. Positions
// can be compared directly, since up to 24, where the GPU bar ends, they equal the sizes on both
// bars.
void TFRaveloSettings::CpuQueueTrackChange(Control* sender) {
  auto& cpu = Ctl<TrackBar>("CpuQueueTrack");
  auto& gpu = Ctl<TrackBar>("GpuQueueTrack");
  // The strict comparison ends the mutual calls: once the positions are equal, neither handler
  // moves the other bar.
  if (gpu.Position() > cpu.Position()) gpu.SetPosition(cpu.Position());
  Ctl<Label>("CpuQueueLabel").SetCaption(L"CPU queue size: " + std::to_wstring(CpuQueueSize(cpu.Position())));
  AnyChange(sender);
}

// The counterpart of CpuQueueTrackChange: here the GPU bar was moved, so the CPU bar gives way and
// is raised. The position needs no conversion for the label.
void TFRaveloSettings::GpuQueueTrackChange(Control* sender) {
  auto& cpu = Ctl<TrackBar>("CpuQueueTrack");
  auto& gpu = Ctl<TrackBar>("GpuQueueTrack");
  if (cpu.Position() < gpu.Position()) cpu.SetPosition(gpu.Position());
  Ctl<Label>("GpuQueueLabel").SetCaption(L"GPU queue size: " + std::to_wstring(gpu.Position()));
  AnyChange(sender);
}
