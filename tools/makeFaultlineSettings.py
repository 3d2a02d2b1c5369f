#!/usr/bin/env python3
"""Writes a crash settings resource ("TFAULTLINE", a form stream) and the .rc file that binds it.

The settings and their program values come from crash/base/flSettingsTable.inc, the one table of every
crash setting. With --program the stream holds every program value of the table (what Theatrix,
Patternix and Rangeset compile in); --set adds or replaces single values, for the test fixtures.
Delivery values (upload endpoint, account, password, recipient) come from a file outside the
repository with Key=Value lines; without it they stay empty. The password is written scrambled,
keyed by server and account, as the crash library unscrambles it: that hides it from a casual look
at the program file and protects nothing.

  makeFaultlineSettings.py --out X.bin --rc X.rc [--program] [--delivery FILE]
      [--min-debug-info KEY] [--set Key=Value]... [--raw-hex HEX] [--set-after Key=Value]... [--truncate N]
      [--resource-name NAME]
"""
import argparse
import ast
import base64
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from formStream import FormStream, write_rc  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, 'crash', 'base', 'flSettingsTable.inc')
UPLOAD_PATH = '/reportBug/bugRepMailer.php'
TOKEN = re.compile(r'\s*("(?:[^"\\]|\\.)*"(?:\s*"(?:[^"\\]|\\.)*")*|[A-Za-z_:][A-Za-z_0-9:]*)\s*(?:,|$)')


def fail(msg):
    sys.exit('makeFaultlineSettings: ' + msg)


def literal(token):
    if token == 'nullptr':
        return None
    if token.startswith('"'):
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', token)
        return ''.join(ast.literal_eval('"' + p + '"') for p in parts)
    return token


def read_table():
    rows = []
    for no, line in enumerate(open(TABLE, encoding='ascii'), 1):
        line = line.strip()
        if not line.startswith('FL_SETTING('):
            continue
        if not line.endswith(')'):
            fail('line %d: one row per line' % no)
        body, fields, pos = line[len('FL_SETTING('):-1], [], 0
        while pos < len(body):
            m = TOKEN.match(body, pos)
            if not m:
                fail('line %d: cannot read %r' % (no, body[pos:]))
            fields.append(m.group(1))
            pos = m.end()
        if len(fields) != 7:
            fail('line %d: %d fields' % (no, len(fields)))
        op, key, kind, _type, default, program, _access = fields
        rows.append(dict(op=op, key=literal(key), kind=kind, default=literal(default),
                         program=literal(program)))
    return rows


def read_delivery(path):
    values = {}
    if path and os.path.exists(path):
        for line in open(path, encoding='utf-8'):
            line = line.strip()
            if line and not line.startswith('#') and '=' in line:
                k, v = line.split('=', 1)
                values[k.strip()] = v.strip()
    return values


def keystream(account, server, n):
    """The crash library's scramble stream (flSettings.cpp): FNV-1a seed, xorshift steps."""
    h = 2166136261
    for text in (server, account):
        for c in text:
            h = ((h ^ c) * 16777619) & 0xffffffff
        h = ((h ^ 0xff) * 16777619) & 0xffffffff
    if h == 0:
        h = 1
    out = bytearray()
    for _ in range(n):
        h ^= (h << 13) & 0xffffffff
        h ^= h >> 17
        h ^= (h << 5) & 0xffffffff
        out.append(h >> 24)
    return bytes(out)


def scramble(plain, account, server):
    data = plain.encode('utf-8')
    key = keystream(account.encode('utf-8'), server.encode('latin-1', 'replace'), len(data))
    return base64.b64encode(bytes(a ^ b for a, b in zip(data, key))).decode('ascii')


def write_entries(stream, entries, kinds):
    for key, value in entries:
        kind = kinds.get(key, 'T')
        if kind == 'B':
            if value not in ('true', 'false'):
                fail('%s needs true or false, not %r' % (key, value))
            stream.boolean(key, value == 'true')
        elif kind == 'I':
            stream.integer(key, int(value, 0))
        else:
            stream.text(key, value)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--rc', required=True)
    ap.add_argument('--program', action='store_true')
    ap.add_argument('--delivery')
    ap.add_argument('--min-debug-info')
    ap.add_argument('--set', action='append', default=[])
    ap.add_argument('--raw-hex', default='')
    ap.add_argument('--set-after', action='append', default=[])
    ap.add_argument('--truncate', type=int)
    ap.add_argument('--resource-name', default='TFAULTLINE')
    args = ap.parse_args()

    rows = read_table()
    kinds = {r['key']: r['kind'] for r in rows}
    entries = []  # (key, value) in stream order; a key may occur twice
    if args.program:
        delivery = read_delivery(args.delivery)
        endpoint = delivery.get('HttpServer', '')
        from_delivery = {'HttpServer': endpoint + UPLOAD_PATH if endpoint else '',
                         'HttpAccount': delivery.get('HttpAccount', ''),
                         'HttpPassword': delivery.get('HttpPassword', ''),
                         'MailAddr': delivery.get('MailAddr', '')}
        for r in rows:
            value = r['program']
            if value is None:
                continue
            if value.startswith('@'):
                value = from_delivery[value[1:]]
                if not value:
                    continue
            entries.append((r['key'], value))
        if from_delivery['HttpPassword']:
            entries = [(k, scramble(v, from_delivery['HttpAccount'], from_delivery['HttpServer'])
                        if k == 'HttpPassword' else v) for k, v in entries]
    if args.min_debug_info:
        entries.append(('MinDebugInfo', args.min_debug_info))
    for item in args.set:
        key, _, value = item.partition('=')
        replaced = False
        for i, (k, _v) in enumerate(entries):
            if k == key:
                entries[i] = (key, value)
                replaced = True
                break
        if not replaced:
            entries.append((key, value))

    stream = FormStream('TFaultline', 'Faultline')
    after = [tuple(item.partition('=')[::2]) for item in args.set_after]
    write_entries(stream, entries, kinds)
    stream.raw(bytes.fromhex(args.raw_hex))
    write_entries(stream, after, kinds)
    data = stream.end()
    if args.truncate is not None:
        data = data[:args.truncate]
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, 'wb') as f:
        f.write(data)
    write_rc(args.rc, args.resource_name, os.path.abspath(args.out))


if __name__ == '__main__':
    main()
