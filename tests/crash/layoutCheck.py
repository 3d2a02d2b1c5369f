#!/usr/bin/env python3
"""Checks the crash library's folders against their order, bottom up: base, delivery, report,
dialogs, engine. A file may include the headers of its own folder and of the folders below it;
an include of a higher folder's header is named with its line, and the check fails.

  layoutCheck.py <crash folder>
"""
import os
import re
import sys

ORDER = ['base', 'delivery', 'report', 'dialogs', 'engine']
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = sys.argv[1]
    home = {}   # header name -> folder
    files = []
    for folder in ORDER:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            print(f'missing folder {folder}/')
            return 1
        for name in sorted(os.listdir(path)):
            if name.endswith(('.h', '.inc')):
                home[name] = folder
            if name.endswith(('.h', '.inc', '.cpp')):
                files.append((folder, os.path.join(path, name)))
    strays = [n for n in os.listdir(root) if n.endswith(('.h', '.cpp', '.inc'))]
    faults = [f'{n} stands outside the folders' for n in sorted(strays)]
    for folder, path in files:
        with open(path, encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = os.path.basename(m.group(1))
                target = home.get(header)
                if target and ORDER.index(target) > ORDER.index(folder):
                    faults.append(f'{folder}/{os.path.basename(path)}:{number} includes {header} '
                                  f'of {target}/, a folder above {folder}/')
    for fault in faults:
        print(fault)
    print(f'{len(files)} files in {len(ORDER)} folders, {len(faults)} includes against the order')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
