/* Loaded into every 32-bit Wine process that scripts/test-i686.sh runs under qemu's user-mode
 * emulator. It covers two faults of the emulator before Wine's own fault handlers run:
 * - qemu puts -1 in the trap number of the i386 signal frame, and Wine's handler decides by that
 *   number (every page fault would become an illegal instruction): the number is filled in from
 *   the signal and its si_code, as the kernel would have;
 * - qemu keeps one descriptor table for all threads, so the TLS entries behind %gs (the C
 *   library's) and %fs (Wine's TEB) hold the bases of the newest thread: the faulting thread's
 *   own bases, still cached in its segment registers, are written back before a handler reloads
 *   them; and a thread that a suspension met inside a system call (below) is kept from reloading
 *   them when that call returns.
 * What the shim cannot prevent it shows: a thread that runs on another thread's TEB or C library
 * block (the race above, or a thread started while the table held another's bases) is named,
 * with its process's image, on the standard error, by "i686-shim: " and the words "runs on
 * another thread's block", at any signal it takes, and at the check signal (SIGPWR) that the
 * lane sends every thread of a kid that still runs near its bound. The lane runs such a kid
 * again, as after the emulator's own messages (scripts/i686-lane.py).
 * Built with -nostdlib and without the stack protector: the handler calls nothing of the C
 * library, and no header of the build machine is involved (the layouts are the i386 kernel's
 * and 32-bit Wine 8's). */

typedef unsigned int u32;

struct i386_sigaction {
  void (*handler)(int, void*, void*);
  u32 mask[32];
  int flags;
  void (*restorer)(void);
};

struct user_desc {
  u32 entry_number, base_addr, limit;
  u32 flags;
};

enum { kSigIll = 4, kSigTrap = 5, kSigBus = 7, kSigFpe = 8, kSigSegv = 11, kSigPwr = 30, kSigCount = 32 };
enum { kSaSiginfo = 4, kSaRestart = 0x10000000 };
/* ucontext: flags, link, stack (3 words), then the general registers. */
enum { kGregs = 5, kRegTrapno = 12 };

extern int __sigaction(int sig, const struct i386_sigaction* act, struct i386_sigaction* old);

static void (*volatile real_handler[kSigCount])(int, void*, void*);

static long sys3(long nr, long a, long b, long c) {
  long ret;
  __asm__ volatile("int $0x80" : "=a"(ret) : "0"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  return ret;
}

/* Writes base into the descriptor table entry of selector sel, keeping the entry's other
 * fields. */
static void restore_base(u32 sel, u32 base) {
  if ((sel & 4) || (sel >> 3) == 0) return; /* a local or null selector: not a TLS entry */
  struct user_desc desc = {sel >> 3, 0, 0, 0};
  if (sys3(244 /* get_thread_area */, (long)&desc, 0, 0) != 0) return;
  if (desc.base_addr == base) return;
  desc.base_addr = base;
  sys3(243 /* set_thread_area */, (long)&desc, 0, 0);
}

static char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

static char* put_hex(char* at, u32 value) {
  for (int i = 7; i >= 0; --i) at[i] = "0123456789abcdef"[(value >> (4 * (7 - i))) & 15];
  return at + 8;
}

/* The file name of the process's image, from the PEB's process parameters (TEB+0x30, PEB+0x10,
 * their ImagePathName at +0x38: length in bytes, then the buffer at +0x3c), up to 64 characters;
 * "?" when there is none yet. Every process of a Wine prefix writes to the standard error of the
 * program that started it: the name tells whose thread it is. */
static char* put_image_name(char* at, u32 teb) {
  const u32 peb = *(volatile u32*)(teb + 0x30);
  const u32 params = peb ? *(volatile u32*)(peb + 0x10) : 0;
  const unsigned short bytes = params ? *(volatile unsigned short*)(params + 0x38) : 0;
  const unsigned short* path = params ? *(unsigned short* volatile*)(params + 0x3c) : 0;
  if (!path || !bytes) return put_text(at, "?");
  unsigned count = bytes / 2, from = 0;
  for (unsigned i = 0; i < count; ++i)
    if (path[i] == '\\' || path[i] == '/') from = i + 1;
  if (count - from > 64) count = from + 64;
  for (unsigned i = from; i < count; ++i) *at++ = path[i] < 128 ? (char)path[i] : '?';
  return at;
}

/* Wine 8 keeps the pthread id of a TEB's thread, its C library block (what %gs:0 holds), at
 * TEB+0x228, 0 until the thread's start has set it; the C library (glibc 2.36) keeps the block's
 * thread id at +0x68. */
enum { kTebPthreadId = 0x228, kBlockTid = 0x68 };
static volatile int reports_left = 16; /* a thread on a wrong block may take many signals */

/* Names on the standard error a thread whose TEB (%fs) is another C library block's, or whose
 * C library block (%gs) is another thread's (both bases from one other thread: the TEB and the
 * block agree, the thread id does not). When all is well it says so only if asked (the check
 * signal). */
static void check_own_block(u32 teb, u32 tcb, int say_well) {
  if (!teb || !tcb) return;
  const u32 owner = *(volatile u32*)(teb + kTebPthreadId);
  const u32 tid = (u32)sys3(224 /* gettid */, 0, 0, 0);
  const u32 block_tid = *(volatile u32*)(tcb + kBlockTid);
  const int wrong_teb = owner && owner != tcb, wrong_block = block_tid && block_tid != tid;
  if (!wrong_teb && !wrong_block && !say_well) return;
  if ((wrong_teb || wrong_block) && __sync_fetch_and_sub(&reports_left, 1) <= 0) return;
  char line[300], *at = line;
  at = put_text(at, "i686-shim: ");
  at = put_image_name(at, teb);
  at = put_text(at, ", thread ");
  at = put_hex(at, tid);
  if (wrong_teb || wrong_block) {
    at = put_text(at, " runs on another thread's block: TEB ");
    at = put_hex(at, teb);
    at = put_text(at, " is the C library block ");
    at = put_hex(at, owner);
    at = put_text(at, "'s, which is thread ");
    at = put_hex(at, owner ? *(volatile u32*)(owner + kBlockTid) : 0);
    at = put_text(at, "'s; %gs holds block ");
    at = put_hex(at, tcb);
    at = put_text(at, ", thread ");
    at = put_hex(at, block_tid);
    at = put_text(at, "'s");
  } else {
    at = put_text(at, " runs on its own block");
  }
  *at++ = '\n';
  sys3(4 /* write */, 2, (long)line, at - line);
}

/* The bases behind %fs (Wine's TEB: its self pointer at 0x18) and %gs (the C library's block:
 * its self pointer at 0), 0 for a null selector. */
static void own_bases(u32* fs, u32* gs, u32* fs_self, u32* gs_self) {
  __asm__ volatile("mov %%gs, %0" : "=r"(*gs));
  __asm__ volatile("mov %%fs, %0" : "=r"(*fs));
  *gs_self = *fs_self = 0;
  if (*gs >> 3) __asm__ volatile("movl %%gs:0, %0" : "=r"(*gs_self));
  if (*fs >> 3) __asm__ volatile("movl %%fs:0x18, %0" : "=r"(*fs_self));
}

static int trap_number(int sig, int code) {
  switch (sig) {
    case kSigSegv: return code == 1 || code == 2 ? 14 : 13; /* SEGV_MAPERR, SEGV_ACCERR */
    case kSigIll: return 6;
    case kSigFpe: return code == 1 ? 0 : code == 2 ? 4 : 16; /* FPE_INTDIV, FPE_INTOVF */
    case kSigTrap: return code == 2 ? 1 : 3;                  /* TRAP_TRACE */
    case kSigBus: return 17;
  }
  return -1;
}

static int is_fault_signal(int sig) {
  return sig == kSigSegv || sig == kSigIll || sig == kSigFpe || sig == kSigTrap || sig == kSigBus;
}

/* Wine's suspension of a thread that sits in a system call (its SIGUSR1 handler, when another
 * thread reads this one's registers) reads the thread's registers from the call's frame and
 * writes them back, and so marks the frame for a full restore: the call then returns by iret,
 * which reloads %fs and %gs from the shared table, long after this handler ended, by when the
 * table may hold the bases of a thread started or signalled meanwhile. The thread then runs on
 * another thread's TEB and C library data: seen as a hang (both threads waiting on each other's
 * server pipe) or a fault inside a fault handler, now and then in a report whose writer read the
 * registers of a thread waiting for it. When nothing of the frame changed (no one set the
 * thread's registers while it was suspended), the marks the suspension added are taken back,
 * and the call returns as any other, without reloading a segment register.
 * The frame's layout is 32-bit Wine 8's (the lane's packages): its address at TEB+0x1f8, a word
 * of restore flags at +2 (control, integer, segments: 1, 2, 4), the saved registers from +4 to
 * +0x38. */
enum { kTebSyscallFrame = 0x1f8, kFrameSaved = 0x38, kRestoreReloads = 7 };

struct frame_watch {
  unsigned short* flags; /* 0: the thread has no frame */
  unsigned short before;
  u32 saved[kFrameSaved / 4 - 1];
};

static void watch_frame(struct frame_watch* w, u32 teb) {
  w->flags = 0;
  if (!teb) return;
  u32* frame = *(u32**)(teb + kTebSyscallFrame);
  if (!frame || ((u32)frame & 3)) return;
  w->flags = (unsigned short*)frame + 1;
  w->before = *w->flags;
  for (int i = 1; i < kFrameSaved / 4; ++i) w->saved[i - 1] = frame[i];
}

static void unmark_unchanged_frame(const struct frame_watch* w) {
  if (!w->flags) return;
  const unsigned short added = *w->flags & ~w->before & kRestoreReloads;
  if (!added) return;
  const u32* frame = (const u32*)(w->flags - 1);
  for (int i = 1; i < kFrameSaved / 4; ++i)
    if (frame[i] != w->saved[i - 1]) return;
  *w->flags &= (unsigned short)~added;
}

static void on_signal(int sig, void* info, void* context) {
  u32* gregs = (u32*)context + kGregs;
  if (is_fault_signal(sig) && (int)gregs[kRegTrapno] == -1) gregs[kRegTrapno] = (u32)trap_number(sig, ((int*)info)[2]);
  u32 gs, fs, gs_self, fs_self;
  own_bases(&fs, &gs, &fs_self, &gs_self);
  check_own_block(fs_self, gs_self, 0);
  if (gs >> 3) restore_base(gs, gs_self);
  if (fs >> 3) restore_base(fs, fs_self);
  struct frame_watch watch;
  watch_frame(&watch, fs_self);
  real_handler[sig](sig, info, context);
  unmark_unchanged_frame(&watch);
  /* The return from the signal reloads the segment registers from the shared table, which
   * another thread's handler may have rewritten meanwhile (this one may have waited long in
   * Wine's suspend handler): the own bases once more. */
  if (gs >> 3) restore_base(gs, gs_self);
  if (fs >> 3) restore_base(fs, fs_self);
}

/* Every handler with siginfo, not only the faults': Wine's suspend signal (SIGUSR1, sent when
 * another thread suspends this one to read its registers) reloads %fs too, and with another
 * thread's TEB it would wait for the suspension on that thread's server connection: both threads
 * then hang. */
static int is_wrapped_signal(int sig) { return sig > 0 && sig < kSigCount; }

int sigaction(int sig, const struct i386_sigaction* act, struct i386_sigaction* old) {
  struct i386_sigaction mine;
  void (*before)(int, void*, void*) = is_wrapped_signal(sig) ? real_handler[sig] : 0;
  const int wrap = act && is_wrapped_signal(sig) && (act->flags & kSaSiginfo) && (u32)act->handler > 1;
  if (wrap) {
    mine = *act;
    mine.handler = on_signal;
    real_handler[sig] = act->handler;
  }
  const int ret = __sigaction(sig, wrap ? &mine : act, old);
  if (ret == 0 && old && old->handler == on_signal) old->handler = before;
  return ret;
}

/* The check signal: nothing but the check, and the interrupted call goes on. */
static void on_check(int sig, void* info, void* context) {
  (void)sig, (void)info, (void)context;
  u32 gs, fs, gs_self, fs_self;
  own_bases(&fs, &gs, &fs_self, &gs_self);
  check_own_block(fs_self, gs_self, 1);
}

/* With THX_SHIM_ERR_DIR set (the lane's kids), the process writes its standard error, the
 * emulator's messages among it, to <dir>/<pid>.err: every process of a Wine prefix writes to the
 * standard error of the program that started it, and the lane runs a kid again only on a sign of
 * the kid's own process, not of Wine's desktop process that the kid started. What a process
 * writes before this runs (the emulator loading its image) still lands in its parent's file.
 * The file's first line names the program the process runs ("i686-shim: runs <program>"): a
 * part that starts several programs tells its own ones' signs from the others' by it. */
static void own_error_file(char** argv, char** env) {
  static const char kName[] = "THX_SHIM_ERR_DIR=";
  const char* dir = 0;
  for (char** at = env; at && *at && !dir; ++at) {
    int i = 0;
    while (kName[i] && (*at)[i] == kName[i]) ++i;
    if (!kName[i]) dir = *at + i;
  }
  if (!dir || !*dir) return;
  char path[4096], digits[12], *to = path;
  const char* end = path + sizeof path - sizeof digits - 8;
  while (*dir && to < end) *to++ = *dir++;
  if (*dir) return; /* too long to name */
  *to++ = '/';
  u32 pid = (u32)sys3(20 /* getpid */, 0, 0, 0);
  int n = 0;
  do digits[n++] = (char)('0' + pid % 10); while ((pid /= 10) && n < 11);
  while (n) *to++ = digits[--n];
  to = put_text(to, ".err");
  *to = 0;
  const long fd = sys3(5 /* open */, (long)path, 01 | 0100 | 02000 /* write, create, append */, 0644);
  if (fd < 0) return;
  if (fd != 2) {
    sys3(63 /* dup2 */, fd, 2, 0);
    sys3(6 /* close */, fd, 0, 0);
  }
  /* Wine's loader runs with the program's path after its own. */
  const char* program = argv && argv[0] ? (argv[1] ? argv[1] : argv[0]) : "?";
  to = put_text(path, "i686-shim: runs ");
  while (*program && to < path + sizeof path - 2) *to++ = *program++;
  *to++ = '\n';
  sys3(4 /* write */, 2, (long)path, to - path);
}

__attribute__((constructor)) static void install_check(int argc, char** argv, char** env) {
  (void)argc;
  own_error_file(argv, env);
  struct i386_sigaction check = {on_check, {0}, kSaSiginfo | kSaRestart, 0};
  __sigaction(kSigPwr, &check, 0);
}
