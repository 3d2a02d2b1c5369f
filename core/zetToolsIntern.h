// Shared between the rooms of zetTools; not part of its interface.
#pragma once

// Forgets the cached Windows version record (unit end).
void ForgetOsVersion();
