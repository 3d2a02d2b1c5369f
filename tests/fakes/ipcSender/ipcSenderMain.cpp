// Sends one message to a Hookwerk queue, as a renderer does:
//   ipcSender <queue> text <message>           the text as it is
//   ipcSender <queue> ramp <value>             1536 bytes: a gamma ramp with every entry = value
//   ipcSender <queue> answer <message> <file>  asks for a 64-byte answer and writes it to file
// Exit code 0 when the queue accepted the message (and answered, when asked), else 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipcSend.h"
#include "zetStrings.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::string queue = WideToAnsi(argv[1]);
  const std::wstring kind = argv[2];
  std::string data = WideToAnsi(argv[3]);
  TIpcSendOptions options;
  if (kind == L"ramp") {
    const uint16_t value = uint16_t(StrToIntDefW(argv[3], 0));
    data.assign(1536, '\0');
    for (size_t i = 0; i < 768; ++i) std::memcpy(&data[i * 2], &value, 2);
  } else if (kind == L"answer") {
    if (argc < 5) return 2;
    options.answerLength = 64;
  } else if (kind != L"text") {
    return 2;
  }
  const TIpcSendResult r = SendIpcMessage(queue, data, options);
  if (r.status != 0) return 1;
  if (kind == L"answer") {
    if (!r.answered) return 1;
    FILE* f = _wfopen(argv[4], L"wb");
    if (!f) return 1;
    fwrite(r.answer.data(), 1, r.answer.size(), f);
    fclose(f);
  }
  return 0;
}
