/* A C module's structured exception handler, written as another compiler's __try/__except
   would be: the frame of CallUnderStructuredHandler carries a handler that takes every exception
   in the search pass, unwinds the frames above its own with the system's unwind routine itself,
   and lands after the call, which then answers 1. Nothing of the C++ run time takes part. */
#include <windows.h>

#include "faultKidStructured.h"

#ifdef _WIN64

EXCEPTION_DISPOSITION StructuredHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                        DISPATCHER_CONTEXT* dispatch);
extern char StructuredLanding[];

/* The landing is reached with the frame's stack as it stood after the prologue and 1 in rax. */
__asm__(
    ".text\n"
    ".globl CallUnderStructuredHandler\n"
    ".def CallUnderStructuredHandler; .scl 2; .type 32; .endef\n"
    ".seh_proc CallUnderStructuredHandler\n"
    "CallUnderStructuredHandler:\n"
    "  subq $40, %rsp\n"
    "  .seh_stackalloc 40\n"
    "  .seh_endprologue\n"
    "  callq *%rcx\n"
    "  xorl %eax, %eax\n"
    ".globl StructuredLanding\n"
    "StructuredLanding:\n"
    "  nop\n"
    "  addq $40, %rsp\n"
    "  retq\n"
    "  .seh_handler StructuredHandler, @except\n"
    "  .seh_endproc\n");

EXCEPTION_DISPOSITION StructuredHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                        DISPATCHER_CONTEXT* dispatch) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  RtlUnwindEx(frame, StructuredLanding, record, (void*)1, context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}

#else

/* The registration record lies 20 bytes below the frame pointer (ebx, esi, edi, then the record's
   handler and link): the handler rebuilds the frame from the record's address. */
EXCEPTION_DISPOSITION __cdecl StructuredHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                void* dispatch);
extern char StructuredLanding[];

__asm__(
    ".text\n"
    ".globl _CallUnderStructuredHandler\n"
    "_CallUnderStructuredHandler:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl $_StructuredHandler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  call *8(%ebp)\n"
    "  xorl %eax, %eax\n"
    ".globl _StructuredLanding\n"
    "_StructuredLanding:\n"
    "  popl %fs:0\n"
    "  addl $4, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

EXCEPTION_DISPOSITION __cdecl StructuredHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                void* dispatch) {
  (void)context;
  (void)dispatch;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  RtlUnwind(frame, StructuredLanding, record, 0);
  __asm__ volatile(
      "movl %0, %%esp\n"
      "leal 20(%0), %%ebp\n"
      "movl $1, %%eax\n"
      "jmp _StructuredLanding\n" ::"r"(frame));
  return ExceptionContinueSearch;
}

#endif
