# Hand-written 32-bit functions with the shapes the analyser and the listing must know.
        .intel_syntax noprefix
        .code32
        .text

        .globl _RetOnly
_RetOnly:
        ret

# A case statement: compare with an 8-bit constant, greater-than jump, table right behind.
        .p2align 4
        .globl _CaseFunc
_CaseFunc:
        mov eax, dword ptr [esp+4]
        cmp eax, 3
        ja .Ldefault
        jmp dword ptr [eax*4+.Ltable]
.Ltable:
        .long .Lc0, .Lc1, .Lc2, .Lc3
.Lc0:   mov eax, 10
        ret
.Lc1:   mov eax, 11
        ret
.Lc2:   mov eax, 12
        ret
.Lc3:   mov eax, 13
        ret
.Ldefault:
        xor eax, eax
        ret

# A call to the halt routine ends the path: the bytes behind it are no code.
        .p2align 4
        .globl _HaltFunc
_HaltFunc:
        test ecx, ecx
        jz .Lhalt_ok
        call _FixtureHalt
        .byte 0xff, 0xff
.Lhalt_ok:
        ret

        .p2align 4
        .globl _FixtureHalt
_FixtureHalt:
        int3
        ret

# An indirect jump through a register loaded from a constant of the same code.
        .p2align 4
        .globl _RegJump
_RegJump:
        mov eax, offset .Lreg_target
        jmp eax
        .byte 0xcc, 0xcc, 0xcc
.Lreg_target:
        mov eax, 5
        ret

# A jump into the middle of an instruction.
        .p2align 4
        .globl _Overlap
_Overlap:
        test eax, eax
        jz .Loverlap_mid+1
.Loverlap_mid:
        .byte 0xb8, 0x90, 0x90, 0xc3, 0x00
        ret

# An exception frame: the pushed handler address is code of the function.
        .p2align 4
        .globl _SehFunc
_SehFunc:
        push offset .Lseh_handler
        push dword ptr fs:[0]
        mov dword ptr fs:[0], esp
        mov eax, 1
        pop dword ptr fs:[0]
        add esp, 4
        ret
.Lseh_handler:
        xor eax, eax
        ret

# Calls that leave the function: through an import-like cell, through a register, direct.
        .p2align 4
        .globl _FarCalls
_FarCalls:
        push ebx
        call dword ptr [_ImportCell]
        call ebx
        call _RetOnly
        pop ebx
        ret

# A loop back to the entry.
        .p2align 4
        .globl _LoopFunc
_LoopFunc:
        dec ecx
        jnz _LoopFunc
        ret

# Operand forms for the listing.
        .p2align 4
        .globl _Forms
_Forms:
        push ebp
        mov ebp, esp
        mov eax, dword ptr [ebx+esi*4+0x10]
        mov ecx, dword ptr [ebp-8]
        mov dword ptr [ebp+8], 0x12345678
        add byte ptr [eax], 5
        sub esp, 12
        cmp eax, -20
        mov al, byte ptr fs:[0x20]
        push -1
        push offset _Message
        mov edx, dword ptr [_MessagePtr]
        movzx eax, byte ptr [ecx]
        rep movsb
        cbw
        cwde
        fld st(1)
        fstp st
        clflush byte ptr [eax]
        shl eax, 1
        sar edx, cl
        in al, dx
        out dx, eax
        lea esi, [esi+esi*2]
        mov eax, dword ptr [eax*8]
        call _RetOnly
        test al, al
        jz .Lforms_end
        xor eax, eax
.Lforms_end:
        leave
        ret 4

# A long straight function for the listing limit.
        .p2align 4
        .globl _LongFunc
_LongFunc:
        .rept 120
        add eax, 1
        .endr
        ret

# A jump through a table elsewhere: the code behind it is found as gaps.
        .p2align 4
        .globl _GapFunc
_GapFunc:
        mov eax, dword ptr [esp+4]
        cmp eax, 2
        jae .Lgdefault
        jmp dword ptr [eax*4+_GapTable]
.Lg0:   mov eax, 1
        ret
.Lg1:   mov eax, 2
        ret
.Lgdefault:
        xor eax, eax
        ret

# A gap that is no code: the analysis stays valid without it.
        .p2align 4
        .globl _GapFail
_GapFail:
        test ecx, ecx
        jz .Lgapfail_end
        jmp ecx
        .byte 0xff, 0xff
.Lgapfail_end:
        ret

# Stand-ins for a run time's exception helpers; the tests pass their addresses.
        .p2align 4
        .globl _HandleAnyException
_HandleAnyException:
        ret
        .globl _HandleOnException
_HandleOnException:
        ret
        .globl _HandleFinally
_HandleFinally:
        ret

# except block behind the jump to the any-exception helper
        .p2align 4
        .globl _AnyExceptFunc
_AnyExceptFunc:
        test ecx, ecx
        jz .Lany_handler
        ret
.Lany_handler:
        {disp32} jmp _HandleAnyException
        mov eax, 1
        ret

# table of classes and handlers behind the jump to the on-exception helper
        .p2align 4
        .globl _OnExceptFunc
_OnExceptFunc:
        test ecx, ecx
        jz .Lon_handler
        ret
.Lon_handler:
        {disp32} jmp _HandleOnException
        .long 2
        .long _ClassRecord, .Lon_h1
        .long 0, .Lon_h2
.Lon_h1:
        mov eax, 1
        ret
.Lon_h2:
        mov eax, 2
        ret

# finally: the jump back behind the helper leads to the push of the continuation
        .p2align 4
        .globl _FinallyFunc
_FinallyFunc:
        test ecx, ecx
        jz .Lfin_handler
        push offset .Lfin_cont
.Lfin_back:
        mov eax, 1
        ret
.Lfin_handler:
        {disp32} jmp _HandleFinally
        jmp .Lfin_back
.Lfin_cont:
        mov eax, 2
        ret

# A call through a jump stub that has no name of its own.
        .p2align 4
        .globl _StubCall
_StubCall:
        call .Lstub
        ret
.Lstub:
        jmp _RetOnly

# ud2, a trap placed on purpose, ends the path like a return: the bytes behind it are no code.
        .p2align 4
        .globl _TrapFunc
_TrapFunc:
        test ecx, ecx
        jz .Ltrap_ok
        ud2
        .byte 0xff, 0xff
.Ltrap_ok:
        ret

        .data
        .p2align 2
        .globl _ImportCell
_ImportCell:
        .long 0x7ff01234
_MessagePtr:
        .long _Message
_Message:
        .asciz "Hello, fixture world"
        .fill 160, 1, 0
_GapTable:
        .long .Lg0, .Lg1
.Lclass_name:
        .byte 8
        .ascii "EMyError"
        .p2align 2
        .long .Lclass_name
        .fill 40, 1, 0
_ClassRecord:
        .long 0

        .section .drectve
        .ascii " -export:RetOnly -export:CaseFunc -export:HaltFunc -export:FixtureHalt"
        .ascii " -export:RegJump -export:Overlap -export:SehFunc -export:FarCalls"
        .ascii " -export:LoopFunc -export:Forms -export:LongFunc -export:ImportCell,data"
        .ascii " -export:GapFunc -export:GapFail -export:HandleAnyException -export:HandleOnException"
        .ascii " -export:HandleFinally -export:AnyExceptFunc -export:OnExceptFunc -export:FinallyFunc"
        .ascii " -export:StubCall -export:TrapFunc"
