/* Small functions whose code and lines the PDB tests look up. Each function sits on one line and
   the exported ones return that line, so the tests need no line numbers of their own. */
int PdbOtherFile(void);

static int PdbHidden(void) { return __LINE__; }

__declspec(dllexport) int PdbLeaf(void) { return __LINE__; }

__declspec(dllexport) int PdbMiddle(void) { return PdbLeaf() > 0 ? __LINE__ : 0; }

__declspec(dllexport) int PdbOuter(void) { return PdbMiddle() + PdbOtherFile() > 0 ? __LINE__ : 0; }

__declspec(dllexport) int (*PdbHiddenFunction(void))(void) { return &PdbHidden; }
