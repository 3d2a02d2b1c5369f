# 32-bit routines of a "system" module without debug information, beside the stack tracer
# tests' fixture of a program's code (stackFixture.s): exports, routines that export nothing,
# calls through registers.
        .intel_syntax noprefix
        .code32
        .text

# The dispatcher that the program calls: a routine that exports nothing calls the program's
# window procedure (the first argument) through a register.
        .p2align 4
        .globl _SysDispatch
_SysDispatch:
        push esi
        mov esi, [esp + 8]
        call sys_dispatch_internal
        pop esi
        ret

        .p2align 4
sys_dispatch_internal:
        push edi
        mov edi, esi
        call edi
        pop edi
        ret

# The system's send of a message: the same routine that exports nothing calls the window
# procedure, on the sender's stack.
        .p2align 4
        .globl _SysSend
_SysSend:
        push esi
        mov esi, [esp + 8]
        call sys_dispatch_internal
        pop esi
        ret

# A dispatcher whose rarely taken path jumps on through a pointer: a call of it may reach any
# routine below it.
        .p2align 4
        .globl _SysDispatchJump
_SysDispatchJump:
        push esi
        mov esi, [esp + 8]
        test esi, esi
        je .Ljump_on
        call sys_dispatch_internal
        pop esi
        ret
.Ljump_on:
        pop esi
        jmp dword ptr [esp + 8]

# The system's start of a thread: it calls the thread's routine (its argument) through a
# register.
        .p2align 4
        .globl _SysThreadStart
_SysThreadStart:
        push esi
        mov esi, [esp + 8]
        push dword ptr [esp + 12]
        call esi
        pop esi
        ret

# A stub into the system's kernel: its call through a register loaded with a constant reaches
# the syscall routine, which jumps on through a pointer. A program's earlier call of it leaves
# its return address behind on the stack.
        .p2align 4
        .globl _SysStub
_SysStub:
        mov eax, 0x1098
        mov edx, offset sys_syscall
        call edx
        ret 4

        .p2align 4
sys_syscall:
        jmp dword ptr [_SysEnterPtr]

        .p2align 4
sys_enter:
        ret

# The system's raise of an exception: it keeps a copy of its caller's return address and frame
# pointer as a frame of its own, then calls its inner routine, whose return address is the
# exception's place. Programs call it through a stub of another module (stackFixture.s).
        .p2align 4
        .globl _SysRaise
_SysRaise:
        push ebp
        mov ebp, esp
        push dword ptr [ebp + 4]
        push dword ptr [ebp]
        mov ebp, esp
        sub esp, 16
        call sys_raise_inner
        mov esp, ebp
        add esp, 8
        pop ebp
        ret 16

        .p2align 4
sys_raise_inner:
        ret

        .p2align 4
sys_dispatch_exception:
        push esi
        mov esi, dword ptr [_SysHandlerPtr]
        call esi
        pop esi
        ret 8

# The system's dispatch of an exception: no call enters it. The system leaves the exception's
# record and context on the faulting thread's stack, below the faulting frame, and starts it with
# the two pointers above its stack pointer; it passes them on to its inner routine (above, which
# calls the program's handler through a pointer).
        .p2align 4
        .globl _KiUserExceptionDispatcher
_KiUserExceptionDispatcher:
        push dword ptr [esp + 4]
        push dword ptr [esp + 4]
        call sys_dispatch_exception
        int3

        .globl _SysEntry@12
_SysEntry@12:
        mov eax, 1
        ret 12

        .data
_SysEnterPtr:
        .long sys_enter
        .globl _SysHandlerPtr
_SysHandlerPtr:
        .long 0
