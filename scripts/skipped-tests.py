#!/usr/bin/env python3
"""Lists the tests ctest skipped, each with the reason the test gave, from
the JUnit file ctest writes (--output-junit). Usage: skipped-tests.py FILE"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    # GoogleTest prints "<file>:<line>: Skipped", the reason, then "[  SKIPPED ]".
    found = re.search(r': Skipped\r?\n(.*?)\[  SKIPPED \]', output, re.S)
    if not found:
        return 'no reason given'
    return ' '.join(found.group(1).split()) or 'no reason given'


def main():
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter('testcase')
    except (OSError, ElementTree.ParseError) as error:
        print(f'no test results to list skips from: {error}', file=sys.stderr)
        return 0
    skipped = [(case.get('name'), reason(case.findtext('system-out') or ''))
               for case in cases if case.get('status') == 'skipped' or case.find('skipped') is not None]
    if skipped:
        print(f'\nSkipped ({len(skipped)}):')
        for name, why in skipped:
            print(f'  {name}: {why}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
