#!/usr/bin/env python3
"""Prints the tokens of an HTML page, one a line, as Python's HTML tokenizer
reads them, for tests that look at a page's structure rather than its bytes:

  S <tab> tag <tab> name <tab> value ...   a start tag, its attributes decoded
  E <tab> tag                              an end tag
  T <tab> text                             text, character references decoded
  C <tab> text / D <tab> text              a comment / a declaration

Tabs, line breaks and backslashes inside a field are written as \\t \\n \\r \\\\.
A page that is not UTF-8 fails (exit status 1)."""
import sys
from html.parser import HTMLParser


def field(text):
    return (text.replace('\\', '\\\\').replace('\t', '\\t')
            .replace('\n', '\\n').replace('\r', '\\r'))


class Outline(HTMLParser):
    def __init__(self, out):
        super().__init__(convert_charrefs=True)
        self.out = out

    def emit(self, *fields):
        self.out.write('\t'.join(field(f) for f in fields) + '\n')

    def handle_starttag(self, tag, attrs):
        flat = []
        for name, value in attrs:
            flat += [name, '' if value is None else value]
        self.emit('S', tag, *flat)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_endtag(self, tag):
        self.emit('E', tag)

    def handle_data(self, data):
        self.emit('T', data)

    def handle_comment(self, data):
        self.emit('C', data)

    def handle_decl(self, decl):
        self.emit('D', decl)

    def unknown_decl(self, data):
        self.emit('D', data)


def main():
    with open(sys.argv[1], encoding='utf-8', errors='strict') as page:
        text = page.read()
    sys.stdout.reconfigure(encoding='utf-8', errors='strict', newline='\n')
    parser = Outline(sys.stdout)
    parser.feed(text)
    parser.close()


if __name__ == '__main__':
    try:
        main()
    except (UnicodeDecodeError, OSError) as error:
        print(f'page_outline: {error}', file=sys.stderr)
        sys.exit(1)
