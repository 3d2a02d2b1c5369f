/* Compiled 32-bit code for the analyser: loops, calls and a compiled switch. */
int __stdcall FixtureEntry(void* module, unsigned reason, void* reserved) {
  (void)module; (void)reason; (void)reserved;
  return 1;
}

/* Without noinline the compiler could merge this into its caller, leaving the analyser no call to
   find. */
__attribute__((noinline)) static int Mix(int a, int b) { return a * 31 + (b ^ 0x55); }

/* The mask keeps the selector within 0 to 7 even for negative sums: -1 gives 7, the default. */
__declspec(dllexport) int Compiled(const int* values, int count, int mode) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    switch ((values[i] + mode) & 7) {
      case 0: sum += 3; break;
      case 1: sum -= values[i]; break;
      case 2: sum = Mix(sum, values[i]); break;
      case 3: sum ^= 0x1234; break;
      case 4: sum <<= 1; break;
      case 5: sum = Mix(values[i], sum); break;
      default: sum += i; break;
    }
  }
  return sum;
}
