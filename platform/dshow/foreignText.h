// Texts that the other side of the renderer's interfaces hands over by pointer: Patternix reads
// the renderer's command texts, the stand-in renderer the names its callers pass.
#pragma once
#include <cstddef>
#include <string>

// Copies a zero-terminated text from memory that another module handed us, never reading past
// readable memory or `limit` bytes. False when not even the first byte can be read.
bool CopyForeignText(const char* p, size_t limit, std::string& out);
