#!/usr/bin/env python3
"""Writes the assistant form resources of the crash library from their readable table
(tools/assistantForms.txt): one form stream per form, stored as RCDATA "TFL" + the form name in
upper case, and one .rc file that binds them all.

  makeAssistantForms.py --table assistantForms.txt --out-dir DIR --rc FORMS.rc
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from formStream import FormStream  # noqa: E402

LINE = re.compile(r"^(\s*)(?:(form|item)\s+(\w+)\s+(\w+)|(\w+)\s*=\s*(.*))$")


def fail(no, msg):
    sys.exit('makeAssistantForms: line %d: %s' % (no, msg))


def put(stream, name, value, no):
    if value.startswith("'"):
        if len(value) < 2 or not value.endswith("'"):
            fail(no, 'unterminated text')
        stream.long_text(name, value[1:-1].replace("''", "'"))
    elif value in ('true', 'false'):
        stream.boolean(name, value == 'true')
    elif re.fullmatch(r'-?\d+', value):
        stream.integer(name, int(value))
    elif re.fullmatch(r'\w+', value):
        stream.ident(name, value)
    else:
        fail(no, 'cannot read the value %r' % value)


def read_forms(path):
    forms, form, target = [], None, None
    for no, line in enumerate(open(path, encoding='utf-8'), 1):
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        m = LINE.match(line.rstrip())
        if not m:
            fail(no, 'cannot read %r' % line)
        indent, kind = len(m.group(1)), m.group(2)
        if kind == 'form':
            form = (m.group(3), FormStream(m.group(4), m.group(3)))
            forms.append(form)
            target = form[1]
        elif kind == 'item':
            if not form:
                fail(no, 'item outside a form')
            target = form[1].child(m.group(3), m.group(4))
        else:
            if not target:
                fail(no, 'property outside a form')
            if (target is form[1]) != (indent <= 2):
                fail(no, 'property indented wrongly')
            put(target, m.group(5), m.group(6).strip(), no)
    return forms


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--table', required=True)
    ap.add_argument('--out-dir', required=True)
    ap.add_argument('--rc', required=True)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    lines = []
    for name, stream in read_forms(args.table):
        path = os.path.abspath(os.path.join(args.out_dir, name + '.bin'))
        with open(path, 'wb') as f:
            f.write(stream.end())
        lines.append('TFL%s RCDATA "%s"\n' % (name.upper(), path.replace('\\', '/')))
    with open(args.rc, 'w', encoding='ascii') as f:
        f.writelines(lines)


if __name__ == '__main__':
    main()
