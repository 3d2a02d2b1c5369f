# 32-bit functions whose calls the stack tracer tests lay out by hand on synthetic stacks.
        .intel_syntax noprefix
        .code32
        .text

        .globl _Base
_Base:
        call _Outer
        ret

# A frame, a relative call.
        .p2align 4
        .globl _Outer
_Outer:
        push ebp
        mov ebp, esp
        call _Middle
        pop ebp
        ret

# Frameless, an indirect call through a register.
        .p2align 4
        .globl _Middle
_Middle:
        push esi
        mov eax, offset _Inner
        call eax
        pop esi
        ret

# A frame, an indirect call through memory.
        .p2align 4
        .globl _Inner
_Inner:
        push ebp
        mov ebp, esp
        call dword ptr [_LeafPtr]
        pop ebp
        ret

        .p2align 4
        .globl _Leaf
_Leaf:
        nop
        nop
        ret

# Leaves a stale return address behind when it has returned.
        .p2align 4
        .globl _Stale
_Stale:
        call _Leaf
        ret

# Calls itself through a frame.
        .p2align 4
        .globl _Recurse
_Recurse:
        push ebp
        mov ebp, esp
        dec ecx
        jz .Lrec_leaf
        call _Recurse
        pop ebp
        ret
.Lrec_leaf:
        call _Leaf
        pop ebp
        ret

        .p2align 4
        .globl _StartRecurse
_StartRecurse:
        push ebp
        mov ebp, esp
        mov ecx, 5
        call _Recurse
        pop ebp
        ret

# A call that never returns ends its function: its return address is the next function's start.
        .p2align 4
        .globl _NoReturn
_NoReturn:
        push ebp
        mov ebp, esp
        call _Leaf
        .globl _AfterNoReturn
_AfterNoReturn:
        push ebp
        mov ebp, esp
        pop ebp
        ret

        .p2align 4
        .globl _CallsNoReturn
_CallsNoReturn:
        push ebp
        mov ebp, esp
        call _NoReturn
        pop ebp
        ret

# A system module's path to a window procedure: the exported dispatcher calls a routine that
# exports nothing, which calls the procedure through a register. Nothing here keeps a frame.
        .p2align 4
        .globl _Dispatch
_Dispatch:
        push esi
        mov esi, [esp + 8]
        call dispatch_internal
        pop esi
        ret

        .p2align 4
dispatch_internal:
        push edi
        mov edi, esi
        call edi
        pop edi
        ret

# Another routine that exports nothing: its return address is left behind as a stale one.
        .p2align 4
other_internal:
        call _Leaf
        ret

        .p2align 4
        .globl _WndProc
_WndProc:
        push esi
        call _Leaf
        pop esi
        ret

        .p2align 4
        .globl _MessageLoop
_MessageLoop:
        push ebp
        mov ebp, esp
        push offset _WndProc
        call _Dispatch
        add esp, 4
        pop ebp
        ret

        .p2align 4
        .globl _StartLoop
_StartLoop:
        call _MessageLoop
        ret

# A message loop that calls the system's dispatcher through a pointer, as a program calls an
# import it loaded into a register.
        .p2align 4
        .globl _PtrLoop
_PtrLoop:
        push ebp
        mov ebp, esp
        push offset _WndProc
        call dword ptr [ebp + 8]
        add esp, 4
        pop ebp
        ret

        .p2align 4
        .globl _StartPtrLoop
_StartPtrLoop:
        push offset _Dispatch
        call _PtrLoop
        add esp, 4
        ret

# A fault two routines deep inside a system module, below an export that the program calls.
        .p2align 4
        .globl _FreeBlock
_FreeBlock:
        push esi
        mov ecx, [esp + 8]
        call free_internal
        pop esi
        ret

        .p2align 4
free_internal:
        push edi
        call free_check
        pop edi
        ret

        .p2align 4
free_check:
        mov eax, [ecx]
        mov [eax], ecx
        ret

        .p2align 4
        .globl _CallsFree
_CallsFree:
        push ebp
        mov ebp, esp
        push 0
        call _FreeBlock
        add esp, 4
        pop ebp
        ret

# A call into the system that comes back on the same stack through a callback: nothing calls
# the callback dispatcher here, the system enters it.
        .p2align 4
        .globl _SysCall
_SysCall:
        mov eax, 0x42
        call sys_enter
        ret

        .p2align 4
sys_enter:
        ret

        .p2align 4
        .globl _CallbackDispatcher
_CallbackDispatcher:
        push esi
        mov esi, [esp + 8]
        call esi
        pop esi
        ret

        .p2align 4
        .globl _SysLoop
_SysLoop:
        push ebp
        mov ebp, esp
        call _SysCall
        pop ebp
        ret

        .p2align 4
        .globl _StartSysLoop
_StartSysLoop:
        call _SysLoop
        ret

# A trap placed on purpose (ud2) right behind a call: the call's return address, left on the
# stack, is the fault's place.
        .p2align 4
        .globl _Trap
_Trap:
        push esi
        call _Leaf
        ud2

        .p2align 4
        .globl _CallsTrap
_CallsTrap:
        push ebp
        mov ebp, esp
        call _Trap
        pop ebp
        ret

# A function split in two: its rarely taken path lies apart, in a part of its own whose name
# starts after other code of that part. Only a jump from the body enters it.
        .p2align 4
        .globl _Split
_Split:
        push esi
        test ecx, ecx
        jnz .Lsplit_rare
.Lsplit_back:
        pop esi
        ret

        .p2align 4
        .globl _CallsSplit
_CallsSplit:
        push ebp
        mov ebp, esp
        call _Split
        pop ebp
        ret

        .p2align 4
        .globl _Split.cold
_Split.cold:
        xor eax, eax
        jmp .Lsplit_back
.Lsplit_rare:
        call _Leaf
        jmp .Lsplit_back

# A thread's creator, which calls the routine that creates threads through a pointer, and the
# thread hook's wrapper around the new thread's procedure: it copies the start block, whose
# third field is the creator's return address, into its frame and calls the procedure through
# the copy.
        .p2align 4
        .globl _CreatesThread
_CreatesThread:
        push ebp
        mov ebp, esp
        push offset _ThreadProc
        call dword ptr [ebp + 8]
        pop ebp
        ret

        .p2align 4
        .globl _ThreadWrapper
_ThreadWrapper:
        push ebp
        mov ebp, esp
        sub esp, 12
        mov eax, [ebp + 8]
        mov ecx, [eax]
        mov [ebp - 12], ecx
        mov ecx, [eax + 4]
        mov [ebp - 8], ecx
        mov ecx, [eax + 8]
        mov [ebp - 4], ecx
        push dword ptr [ebp - 8]
        call dword ptr [ebp - 12]
        leave
        ret 4

        .p2align 4
        .globl _ThreadProc
_ThreadProc:
        push esi
        call _Leaf
        pop esi
        ret 4

# A message loop as the compiler makes it: the dispatcher's address is loaded from its import
# slot into a register once, and called through the register.
        .p2align 4
        .globl _RegLoop
_RegLoop:
        push edi
        mov edi, dword ptr [_DispatchPtr]
        push offset _WndProc
        call edi
        add esp, 4
        pop edi
        ret

# Calls its argument: the loop's caller, which calls it through a pointer too (as a thread's
# start calls the thread's routine), and a caller of the split function through a pointer.
        .p2align 4
        .globl _CallsArgument
_CallsArgument:
        push ebp
        mov ebp, esp
        call dword ptr [ebp + 8]
        pop ebp
        ret

# The loop's message hook, which waits through a routine pointer before it goes on to the
# system, and another routine that called the dispatcher: return addresses that earlier calls
# leave behind where the dispatcher's frame later lies.
        .p2align 4
        .globl _MessageHook
_MessageHook:
        push ebx
        mov eax, dword ptr [_WaitPtr]
        test eax, eax
        je .Lhook_go
        call eax
.Lhook_go:
        pop ebx
        ret 16

        .p2align 4
        .globl _OtherDispatch
_OtherDispatch:
        push offset _WndProc
        call dword ptr [_DispatchPtr]
        add esp, 4
        ret

# A main function that made an earlier call and then entered the system, which comes back on
# this stack through a callback; two routines of the start-up above it.
        .p2align 4
        .globl _MainLike
_MainLike:
        push ebp
        mov ebp, esp
        call _Stale
        call _EnterSystem
        pop ebp
        ret

        .p2align 4
        .globl _StartMain1
_StartMain1:
        call _MainLike
        ret

        .p2align 4
        .globl _StartMain0
_StartMain0:
        call _StartMain1
        ret

        .p2align 4
        .globl _EnterSystem
_EnterSystem:
        mov eax, 0x43
        jmp sys_enter

# A thread's start in the C++ run time as its library is built: a routine with no public of its
# own (the public before it is another routine, which ends in a jump through a register) and no
# lines, but with a record in the unwind table; it calls the thread's run routine through the
# object's table. A wrapper of the thread library, which calls its start routine through a
# register, and the run routine have lines.
        .p2align 4
        .globl _ProxyLike
_ProxyLike:
        sub esp, 28
        call _Leaf
        add esp, 28
        jmp eax

        .p2align 4
native_routine:
        .cfi_startproc
        push esi
        .cfi_def_cfa_offset 8
        push ebx
        .cfi_def_cfa_offset 12
        sub esp, 20
        .cfi_def_cfa_offset 32
        mov ebx, [esp + 32]
        mov eax, [ebx]
        mov ecx, ebx
        call dword ptr [eax + 8]
        add esp, 20
        .cfi_def_cfa_offset 12
        xor eax, eax
        pop ebx
        .cfi_def_cfa_offset 8
        pop esi
        .cfi_def_cfa_offset 4
        ret
        .cfi_endproc

        .p2align 4
        .globl _RunLike
_RunLike:
        push ebp
        mov ebp, esp
        call _Leaf
        pop ebp
        ret

        .p2align 4
        .globl _StartWrapper
_StartWrapper:
        push ebx
        mov eax, [esp + 8]
        push dword ptr [esp + 12]
        call eax
        add esp, 4
        pop ebx
        ret

# A thread's routine that raises an exception through a stub, which it calls through its import
# slot. The stub, exported under the raising routine's name as a module of the system exports
# the routine that another of its modules holds, jumps on through its own import slot (set by
# the tests to the system fixture's routine).
        .p2align 4
        .globl _RaisingWorker
_RaisingWorker:
        sub esp, 44
        call dword ptr [_RaisePtr]
        xor eax, eax
        add esp, 44
        ret 4

        .p2align 4
        .globl _RaiseStub
_RaiseStub:
        jmp dword ptr [_RaiseSlot]

# A message pump whose rarely taken path lies in a cold part of its own, entered by a jump from
# the body, that ends in the unwinder's resumption (a call that never returns). The first byte
# after that call is the next function's, which throws for a window procedure that the pump's
# dispatcher calls through a register.
        .p2align 4
        .globl _UnwindPump
_UnwindPump:
        push ebp
        mov ebp, esp
        test ecx, ecx
        jnz .Lpump_cold
        push offset _ThrowingWndProc
        call dword ptr [_DispatchPtr]
        add esp, 4
        pop ebp
        ret

        .p2align 4
        .globl _StartUnwindPump
_StartUnwindPump:
        push ebp
        mov ebp, esp
        call _UnwindPump
        pop ebp
        ret

        .p2align 4
        .globl _ThrowingWndProc
_ThrowingWndProc:
        push esi
        call _ThrowRuntime
        pop esi
        ret

        .p2align 4
        .globl __Unwind_Resume
__Unwind_Resume:
        ret

        .p2align 4
        .globl _UnwindPump.cold
_UnwindPump.cold:
        .cfi_startproc
.Lpump_cold:
        push eax
        call __Unwind_Resume
        .cfi_endproc
        .globl _ThrowRuntime
_ThrowRuntime:
        push ebp
        mov ebp, esp
        call _Leaf
        pop ebp
        ret

# A tree walk that calls its visitor through the visitor's table; the visitor walks on into the
# node's children with a direct call, and the inner walk faults at its read of the node.
        .p2align 4
        .globl _Walk
_Walk:
        push ebp
        mov ebp, esp
        mov ecx, [ebp + 8]
        test ecx, ecx
        jz .Lwalk_done
        mov eax, [ecx]
        push ecx
        call dword ptr [eax]
        add esp, 4
        mov ecx, [ebp + 8]
.Lwalk_fault:
        mov eax, [ecx + 4]
.Lwalk_done:
        pop ebp
        ret

        .p2align 4
        .globl _Visit
_Visit:
        push esi
        mov esi, [esp + 8]
        push dword ptr [esi + 8]
        call _Walk
        add esp, 4
        pop esi
        ret

        .p2align 4
        .globl _CallsWalk
_CallsWalk:
        push ebp
        mov ebp, esp
        push dword ptr [ebp + 8]
        call _Walk
        add esp, 4
        pop ebp
        ret

# A window procedure that catches what its call throws: the catch lies in the procedure's cold
# part, which only the unwinder enters and which the unwind table knows as a routine of its own.
        .p2align 4
        .globl _CatchingProc
_CatchingProc:
        .cfi_startproc
        push ebp
        .cfi_def_cfa_offset 8
        mov ebp, esp
        call _Stale
        pop ebp
        ret
        .cfi_endproc

        .p2align 4
        .globl _CatchingProc.cold
_CatchingProc.cold:
        .cfi_startproc
        push eax
        call _Leaf
        pop eax
        pop ebp
        ret
        .cfi_endproc

# A window procedure that calls the procedure above directly, and a pump whose dispatcher calls
# it through a register.
        .p2align 4
        .globl _CallsCatchingProc
_CallsCatchingProc:
        push esi
        call _CatchingProc
        pop esi
        ret

        .p2align 4
        .globl _CatchPump
_CatchPump:
        push offset _CallsCatchingProc
        call dword ptr [_DispatchPtr]
        add esp, 4
        ret

# A function whose frame is larger than a page: it probes the frame's pages by a call before it
# allocates the frame (the call's return address stays above the frame), then enters the system,
# which comes back on this stack through a callback; two routines of the start-up above it.
        .p2align 4
        .globl _ProbePages
_ProbePages:
        ret

        .p2align 4
        .globl _BigFrame
_BigFrame:
        push ebp
        mov ebp, esp
        mov eax, 0x1010
        call _ProbePages
        sub esp, eax
        call _EnterSystem
        leave
        ret

        .p2align 4
        .globl _StartBig1
_StartBig1:
        call _BigFrame
        ret

        .p2align 4
        .globl _StartBig0
_StartBig0:
        call _StartBig1
        ret

# A thread's procedure that starts the next worker from the call that started its own thread:
# the thread is inside that call when it faults.
        .p2align 4
        .globl _StartsWorker
_StartsWorker:
        push ebp
        mov ebp, esp
        call _CreateWorker
        pop ebp
        ret 4

        .p2align 4
        .globl _CreateWorker
_CreateWorker:
        push esi
        call _Leaf
        pop esi
        ret

# A window procedure that its own handler enters again: the handler sends the window a message
# through the system (a pointer set by the tests), and the send's call of the procedure runs the
# handler's other path.
        .p2align 4
        .globl _ReWndProc
_ReWndProc:
        push esi
        call _ReHandler
        pop esi
        ret

        .p2align 4
        .globl _ReHandler
_ReHandler:
        push ebx
        test ecx, ecx
        jz .Lre_leaf
        push offset _ReWndProc
        call dword ptr [_SendPtr]
        add esp, 4
        pop ebx
        ret
.Lre_leaf:
        call _Leaf
        pop ebx
        ret

# A window procedure whose handler sends the window a message through the system; the procedure
# that the send calls throws, and its handler's catch, in the handler's cold part, which only the
# unwinder enters, reports. The stack holds the procedure's call of its handler twice: once
# returning into the body that sent, once into the cold part.
        .p2align 4
        .globl _SendingProc
_SendingProc:
        push esi
        call _SendingHandler
        pop esi
        ret

        .p2align 4
        .globl _SendingHandler
_SendingHandler:
        .cfi_startproc
        push ebx
        .cfi_def_cfa_offset 8
        push offset _SendingProc
        call dword ptr [_SendPtr]
        add esp, 4
        pop ebx
        ret
        .cfi_endproc

        .p2align 4
        .globl _SendingHandler.cold
_SendingHandler.cold:
        .cfi_startproc
        push eax
        call _Leaf
        pop eax
        pop ebx
        ret
        .cfi_endproc

# A message pump's caller that on its other path ends by a tail call of the function the window
# procedure calls (a jump, no frame of its own left): the pump's path reaches that function only
# through the system's dispatcher, which calls the window procedure through a register.
        .p2align 4
        .globl _TailTarget
_TailTarget:
        push ebp
        mov ebp, esp
        mov eax, [ebp + 8]
.Ltail_fault:
        mov dword ptr [0x10], eax
        pop ebp
        ret

        .p2align 4
        .globl _TailWndProc
_TailWndProc:
        push esi
        push 7
        call _TailTarget
        add esp, 4
        pop esi
        ret

        .p2align 4
        .globl _TailPump
_TailPump:
        push offset _TailWndProc
        call dword ptr [_DispatchPtr]
        add esp, 4
        ret

        .p2align 4
        .globl _PumpOrTail
_PumpOrTail:
        cmp dword ptr [esp + 4], 0
        je .Ltail_jump
        push esi
        call _TailPump
        pop esi
        ret
.Ltail_jump:
        mov dword ptr [esp + 4], 22
        jmp _TailTarget

        .p2align 4
        .globl _TailRun
_TailRun:
        push ebp
        mov ebp, esp
        push 1
        call _PumpOrTail
        add esp, 4
        pop ebp
        ret

        .p2align 4
        .globl _StartTailRun
_StartTailRun:
        push ebp
        mov ebp, esp
        call _TailRun
        pop ebp
        ret

# Addresses of the routines that export nothing.
        .globl _OtherInternalRet
_OtherInternalRet:
        .long other_internal + 5
        .globl _FreeInternal
_FreeInternal:
        .long free_internal
        .globl _FreeCheck
_FreeCheck:
        .long free_check
        .globl _NativeRoutine
_NativeRoutine:
        .long native_routine
        .globl _WalkFaultAt
_WalkFaultAt:
        .long .Lwalk_fault
        .globl _TailFaultAt
_TailFaultAt:
        .long .Ltail_fault

        .globl _FixtureEntry@12
_FixtureEntry@12:
        mov eax, 1
        ret 12

        .data
        .globl _LeafPtr
_LeafPtr:
        .long _Leaf
# Set by the tests to a routine of the system fixture.
        .globl _DispatchPtr
_DispatchPtr:
        .long 0
        .globl _SendPtr
_SendPtr:
        .long 0
        .globl _WaitPtr
_WaitPtr:
        .long _Leaf
_RaisePtr:
        .long _RaiseStub
        .globl _RaiseSlot
_RaiseSlot:
        .long 0
