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

        .globl _FixtureEntry@12
_FixtureEntry@12:
        mov eax, 1
        ret 12

        .data
        .globl _LeafPtr
_LeafPtr:
        .long _Leaf
