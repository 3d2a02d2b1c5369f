/* A second source file of the PDB fixture: its code follows the first file's. */

__declspec(dllexport) int PdbOtherFile(void) { return __LINE__; }
