#!/usr/bin/env python3
"""Writes the settings schema text and the template texts from tools/schemaTable.txt.

Outputs settings/schema.txt (the schema), settings/templates.txt (the template pieces, for
review) and settings/settingsSchemaText.cpp (all texts as string literals for the library).
Run from anywhere: python3 tools/makeSchema.py
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG_CHARS = set('[]<>\\')


def fail(msg):
    sys.exit('makeSchema: ' + msg)


def read_table(path):
    folders, display, values, current = [], [], {}, None
    for no, line in enumerate(open(path, encoding='ascii').read().split('\n'), 1):
        if not line or line.startswith('#'):
            continue
        f = line.split('\t')
        for field in f:
            if TAG_CHARS & set(field):
                fail('line %d: a tag character in %r' % (no, field))
        if f[0] == 'folder' and len(f) == 7:
            folders.append(dict(id=f[1], name=f[2], parent=f[3], tab=f[4], ver=f[5], compat=f[6]))
        elif f[0] == 'display' and len(f) == 4:
            display.append(dict(id=f[1], name=f[2], tab=f[3]))
        elif f[0] == 'values' and len(f) == 2:
            current = f[1]
            if current in values:
                fail('line %d: values of %s twice' % (no, current))
            values[current] = []
        elif f[0] == 'value' and len(f) == 8 and current is not None:
            values[current].append(dict(id=f[1], type=f[2], init=f[3], range=f[4], default=f[5],
                                        neutral=f[6], name=f[7], line=no))
        else:
            fail('line %d: cannot read %r' % (no, line))
    return folders, display, values


def value_tag(v):
    t, init = v['type'], v['init']
    default = v['default'][1:] if v['default'].startswith('=') else None
    neutral = v['neutral'][1:] if v['neutral'].startswith('=') else None
    if t == 'boolean':
        if init not in ('+', '-'):
            fail('line %d: boolean initial value %r' % (v['line'], init))
        d = init if default is None else default
        n = ('1' if d == '+' else '0') if neutral is None else neutral
        fields = [init, n, d]
    elif t == 'integer':
        int(init)
        d = init if default is None else default
        fields = [init, v['range'], '-1' if neutral is None else neutral, d]
    elif t == 'string':
        d = init if default is None else default
        fields = [init, v['range'], '' if neutral is None else neutral, d]
    elif t == 'binary':
        fields = [init, '' if neutral is None else neutral, '' if default is None else default]
    else:
        fail('line %d: unknown type %s' % (v['line'], t))
    return '<' + '\\'.join([t, v['id'], v['name'], 'help'] + fields) + '>'


def check(folders, display, values):
    ids = {f['id'] for f in folders} | {d['id'] for d in display}
    for vs in values.values():
        ids |= {v['id'] for v in vs}
    lowered = {i.lower() for i in ids}
    for vs in values.values():
        seen = set()
        for v in vs:
            # find() matches names as well as identifiers, ignoring case
            if ' ' not in v['name'] or v['name'].lower() in lowered:
                fail('line %d: display name %r must contain a blank' % (v['line'], v['name']))
            if v['id'] in seen:
                fail('line %d: %s twice in one folder' % (v['line'], v['id']))
            seen.add(v['id'])
    known = {f['id'] for f in folders} | {d['id'] for d in display}
    for key in values:
        if not key.startswith('@') and key not in known:
            fail('values of unknown folder ' + key)


def schema_text(folders, values):
    children = {}
    for f in folders:
        children.setdefault(f['parent'], []).append(f)
    lines = []

    def emit(f, depth):
        pad = '  ' * depth
        help_ = '' if not f['parent'] else 'help'
        lines.append(pad + '[' + '\\'.join(['folder', f['id'], f['name'], f['tab'], f['ver'],
                                            f['compat'], help_]) + ']')
        for v in values.get(f['id'], []):
            lines.append(pad + '  ' + value_tag(v))
        for c in children.get(f['id'], []):
            emit(c, depth + 1)
        lines.append(pad + '[/folder]')

    roots = children.get('', [])
    if len(roots) != 1:
        fail('the schema needs exactly one root folder')
    emit(roots[0], 0)
    return '\n'.join(lines) + '\n'


def display_text(display, values):
    lines = []
    for d in display:
        lines.append('  [' + '\\'.join(['folder', d['id'], d['name'], d['tab'], '1', '1', 'help']) + ']')
        lines += ['    ' + value_tag(v) for v in values.get(d['id'], [])]
        lines.append('  [/folder]')
    return '\n'.join(lines) + '\n'


def values_text(vs):
    return ''.join('  ' + value_tag(v) + '\n' for v in vs)


def cpp_literal(name, text):
    if ')zet"' in text:
        fail('the text holds the literal delimiter')
    return 'extern const wchar_t %s[] = LR"zet(%s)zet";\n' % (name, text)


def main():
    folders, display, values = read_table(os.path.join(ROOT, 'tools', 'schemaTable.txt'))
    check(folders, display, values)
    schema = schema_text(folders, values)
    pieces = [('kDisplayFoldersText', display_text(display, values)),
              ('kEdidIdValuesText', values_text(values['@edid'])),
              ('kIdIdValuesText', values_text(values['@id'])),
              ('kProfileRootValuesText', values_text(values['@profileRoot'])),
              ('kProfileValuesText', values_text(values['@profile']))]
    settings = os.path.join(ROOT, 'settings')
    with open(os.path.join(settings, 'schema.txt'), 'w', encoding='ascii', newline='\n') as out:
        out.write(schema)
    with open(os.path.join(settings, 'templates.txt'), 'w', encoding='ascii', newline='\n') as out:
        for name, text in pieces:
            out.write('# ' + name + '\n' + text)
    with open(os.path.join(settings, 'settingsSchemaText.cpp'), 'w', encoding='ascii',
              newline='\n') as out:
        out.write('// Generated by tools/makeSchema.py from tools/schemaTable.txt; do not edit.\n')
        out.write('#include "settingsClasses.h"\n\n')
        out.write(cpp_literal('kSchemaText', schema))
        for name, text in pieces:
            out.write(cpp_literal(name, text))
    count = sum(len(values.get(f['id'], [])) for f in folders)
    print('schema: %d folders, %d values' % (len(folders), count))


if __name__ == '__main__':
    main()
