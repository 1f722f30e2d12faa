#!/usr/bin/env python3
"""Lists the names that two files of one unity batch each define for themselves.

A unity build compiles a batch of a target's files as one unit, so a name that
two of them define with internal linkage (in an anonymous namespace, `static`,
or a constant) meets itself there: a type or a constant fails to compile once
the two files land in one batch, and a function with other parameters
overloads silently, so that a call may reach the other file's. Aliases clash
only when they name different types. Prints one line a clash and exits with 1
when there is any; `scripts/lint` runs it.

Which files share a batch is read from the tree, as lint runs before any build.
A target's files are batched together whatever folder they are in:
  - the .cc files that one call in a CMakeLists.txt names (literally or through
    a variable that file sets with set, file(GLOB), file(GLOB_RECURSE) and list;
    CMake's other commands aside) are one batch: a target listed by hand;
  - a layer of the streaming library (qs_add_layer) also takes its folder's
    sources, and its test program the tests of its folder and of the subfolders
    that make no test program of their own (as the helper does);
  - of the files that no call names, a folder's tests (*_test.cc) are one batch
    and its other sources another: what the folder's globs pick up.
Fuzz targets (*_fuzzer.cc, and the calls naming one) build programs of their
own; Windows files ("windows" in the name or folder) compile alone. Every
target is checked, batched or not.
The declarations are read by a small scanner of the C++ text, not a compiler.

  python3 scripts/batch_names.py            the clashes
  python3 scripts/batch_names.py --batches  the batches as read
"""
import collections
import os
import re
import subprocess
import sys

# --- the names a C++ file defines with internal linkage ---

# Comments, literals and preprocessor lines, to be blanked (keeping line
# breaks); a lone quote is a digit separator. A literal's prefix (u8, L) stays
# behind as a word, which does no harm here.
_NOISE = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<literal>R"(?P<delimiter>[^(\s"]*)\(.*?\)(?P=delimiter)"
      | "(?:\\.|[^"\\\n])*"
      | '(?:\\[^'\n]+|[^'\\\n])')
  | '
  | ^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*
''', re.X | re.S | re.M)
_BRACES = re.compile(r'[{};]')
_TOKEN = re.compile(r'[A-Za-z_]\w*|\d[\w.]*|::|->|\[\[|\]\]|""|\S')
_IDENTIFIER = re.compile(r'[A-Za-z_]\w*$')
_MACRO = re.compile(r'[A-Z][A-Z0-9_]+$')
_KEYWORDS = {'const', 'constexpr', 'constinit', 'static', 'inline', 'extern', 'thread_local', 'auto',
             'void', 'int', 'long', 'short', 'char', 'bool', 'double', 'float', 'unsigned', 'signed',
             'noexcept', 'decltype', 'typename', 'override', 'final', 'volatile', 'mutable'}


def _blank(match):
    lines = match.group(0).count('\n')
    return ('""' if match.group('literal') else ' ') + '\n' * lines


def _without_template_heads(tokens):
    while tokens[:2] == ['template', '<']:
        depth = 0
        for index, token in enumerate(tokens[1:], 1):
            depth += {'<': 1, '>': -1}.get(token, 0)
            if depth == 0:
                tokens = tokens[index + 1:]
                break
        else:
            return []
    return tokens


def _closing_parenthesis(tokens, at):
    depth = 0
    for index in range(at, len(tokens)):
        depth += {'(': 1, ')': -1}.get(tokens[index], 0)
        if depth == 0:
            return index
    return len(tokens) - 1


def _declared(tokens):
    """(name, kind, specifiers) of what one namespace-scope declaration defines, or None."""
    while tokens[:1] == ['[[']:
        tokens = tokens[tokens.index(']]') + 1:] if ']]' in tokens else []
    if tokens[:1] == ['template'] and tokens[1:2] != ['<']:
        return None  # an explicit instantiation
    tokens = _without_template_heads(tokens)
    if len(tokens) > 3 and tokens[0] == 'using' and tokens[2] == '=':
        return tokens[1], 'alias of ' + ' '.join(tokens[3:-1]), []
    if not tokens or tokens[0] in ('using', 'typedef', 'static_assert', 'friend', 'namespace', 'asm'):
        return None
    head = 0
    while head < len(tokens) and tokens[head] in ('inline', 'static', 'constexpr', 'const'):
        head += 1
    if head < len(tokens) and tokens[head] in ('struct', 'class', 'union', 'enum'):
        at = head + 1
        if at < len(tokens) and tokens[at] in ('class', 'struct'):
            at += 1
        # Not a specialisation (fmt::formatter<...>) nor a member (Outer::Inner).
        if at + 1 < len(tokens) and _IDENTIFIER.match(tokens[at]) and tokens[at + 1] not in ('::', '<'):
            rest = tokens[at + 1:]
            if '{}' in rest and '(' not in rest[:rest.index('{}')]:
                return tokens[at], 'type', tokens[:head]
            if rest[0] == ';':
                return None  # declared only
    # A function or a variable: its name stands before the first ( = { [ ; at
    # template depth 0, past annotations such as QUORVANE_GUARDED_BY(mu).
    depth = 0
    at = 0
    while at < len(tokens):
        token = tokens[at]
        if token == 'operator':
            return None  # operators overload on their types on purpose
        if token in ('<', '>'):
            depth += 1 if token == '<' else -1
        elif depth <= 0:
            if token == '(':
                if at >= 3 and _MACRO.match(tokens[at - 1]) and _IDENTIFIER.match(tokens[at - 2]) \
                        and (_IDENTIFIER.match(tokens[at - 3]) or tokens[at - 3] in ('>', '*', '&')):
                    tokens = tokens[:at - 1] + tokens[_closing_parenthesis(tokens, at) + 1:]
                    at -= 1
                    continue
                break
            if token in ('=', '{}', '[', ';', ':', ','):
                break
        at += 1
    # Nothing before the name: a macro's use (TEST(...) { ... }); a qualified
    # name: a member or another namespace's.
    if at < 2 or at > len(tokens) or tokens[at - 2] == '::':
        return None
    name = tokens[at - 1]
    if not _IDENTIFIER.match(name) or name in _KEYWORDS:
        return None
    kind = 'function' if at < len(tokens) and tokens[at] == '(' else 'variable'
    return name, kind, tokens[:at - 1]


def _internal(kind, specifiers, anonymous):
    """Whether a declaration has internal linkage."""
    if anonymous or 'static' in specifiers:
        return True
    if kind != 'variable' or 'inline' in specifiers or 'extern' in specifiers:
        return False
    if 'constexpr' in specifiers:
        return True
    # A const object at namespace scope: const T x, T* const x (not const T* x).
    consts = [i for i, t in enumerate(specifiers) if t == 'const']
    pointers = [i for i, t in enumerate(specifiers) if t in ('*', '&')]
    return bool(consts) and (not pointers or consts[-1] > pointers[-1])


def internal_names(text):
    """{name: (line, kind)} of the names a C++ file defines with internal linkage."""
    text = _NOISE.sub(_blank, text)
    found = {}
    scopes = []  # 'anonymous', 'named' or 'extern', for each open namespace-scope block
    declaration = []
    start = 0

    def finish():
        result = _declared(declaration) if declaration else None
        if result:
            name, kind, specifiers = result
            if _internal(kind, specifiers, 'anonymous' in scopes):
                found.setdefault(name, (text.count('\n', 0, start) + 1, kind))
        declaration.clear()

    # Only the text at namespace scope is read word by word: bodies and
    # initializers are skipped from brace to brace.
    marks = _BRACES.finditer(text)
    position = 0
    for mark in marks:
        words = _TOKEN.findall(text, position, mark.start())
        if words and not declaration:
            start = _TOKEN.search(text, position).start()
        declaration.extend(words)
        position = mark.end()
        if mark.group() == '}':
            finish()
            if scopes:
                scopes.pop()
        elif mark.group() == ';':
            declaration.append(';')
            finish()
        else:
            head = declaration[1:] if declaration[:1] == ['inline'] else declaration
            if head[:1] == ['namespace']:
                scopes.append('anonymous' if len(head) == 1 else 'named')
                declaration.clear()
                continue
            if head[:2] == ['extern', '""']:
                scopes.append('extern')
                declaration.clear()
                continue
            # A brace after a name in a constructor's initializer list opens a
            # member's initializer, not the body.
            in_initializer_list = (')' in declaration and ':' in declaration and
                                   bool(_IDENTIFIER.match(declaration[-1]) or declaration[-1] == '>'))
            depth = 1
            for inner in marks:
                depth += {'{': 1, '}': -1}.get(inner.group(), 0)
                if depth == 0:
                    position = inner.end()
                    break
            declaration.append('{}')
            if in_initializer_list:
                continue
            head = _without_template_heads(declaration)
            is_type = any(t in ('struct', 'class', 'union', 'enum') for t in head[:4])
            if 'operator' in head:
                finish()
            elif '(' in head and '=' not in head[:head.index('(')] and not is_type and len(head) > 1:
                if head[-2] in (')', '{}', 'const', 'noexcept', 'override', 'final') or '->' in head:
                    finish()  # a function's body ends its definition
    finish()
    return found


# --- the batches, as the CMakeLists.txt files group the sources ---

_COMMAND = re.compile(r'([A-Za-z_]\w*)\s*\(')
_CMAKE_COMMENT = re.compile(r'#[^\n]*')
# The definitions of helpers: what they call runs where they are called.
_DEFINITION = re.compile(r'\b(function|macro)\s*\(.*?\bend\1\s*\([^)]*\)', re.S | re.I)
# CMake's own commands that name files without declaring a target of them.
_NOT_TARGETS = {'set', 'list', 'file', 'string', 'set_source_files_properties', 'set_property',
                'set_tests_properties', 'foreach', 'if', 'elseif', 'install', 'message'}
# The keywords of file(GLOB) besides its patterns, and the number of values each takes.
_GLOB_OPTIONS = {'CONFIGURE_DEPENDS': 0, 'RELATIVE': 1, 'LIST_DIRECTORIES': 1, 'FOLLOW_SYMLINKS': 0}


def _calls(text):
    """(command, words) of every call in a CMake file."""
    text = _DEFINITION.sub('', _CMAKE_COMMENT.sub('', text))
    for match in _COMMAND.finditer(text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[end], 0)
            end += 1
        words = text[match.end():end - 1].replace('"', '').split()
        yield match.group(1).lower(), [word.replace('\\\\', '\\') for word in words]


def _expand(word, variables, depth=0):
    if '${' not in word:
        return [word]
    match = re.search(r'\$\{(\w+)\}', word)
    if depth > 4 or not match or match.group(1) not in variables:
        return []
    values = variables[match.group(1)]
    if match.span() == (0, len(word)):
        parts = values
    else:
        parts = [word[:match.start()] + ' '.join(values) + word[match.end():]]
    return [w for part in parts for w in _expand(part, variables, depth + 1)]


def _from_top(path, folder):
    """A path as the calls of `folder` name it, from the top folder."""
    return os.path.normpath(path if path.startswith('./') else os.path.join(folder, path))


def _glob(patterns, folder, files, recurse):
    """The tracked files that file(GLOB) or file(GLOB_RECURSE) finds, from the top folder ('./...')."""
    found = []
    for pattern in patterns:
        pattern = _from_top(pattern, folder)
        directory, name = os.path.split(pattern)
        name = re.compile(re.escape(name).replace(r'\*', '[^/]*').replace(r'\?', '[^/]') + '$')
        for path in files:
            parent = os.path.dirname(path)
            inside = parent == directory or (recurse and parent.startswith(directory + '/'))
            if inside and name.match(os.path.basename(path)):
                found.append('./' + path)
    return sorted(found)


def _set_variable(command, words, variables, folder, files):
    """Applies a set, file(GLOB) or list call to `variables`."""
    if command == 'set' and words:
        variables[words[0]] = [w for word in words[1:] for w in _expand(word, variables)]
    elif command == 'file' and words[:1] in (['GLOB'], ['GLOB_RECURSE']) and len(words) > 1:
        patterns, rest = [], iter(words[2:])
        for word in rest:
            if word in _GLOB_OPTIONS:
                for _ in range(_GLOB_OPTIONS[word]):
                    next(rest, None)
            else:
                patterns.extend(_expand(word, variables))
        variables[words[1]] = _glob(patterns, folder, files, words[0] == 'GLOB_RECURSE')
    elif command == 'list' and len(words) > 1:
        values = variables.setdefault(words[1], [])
        arguments = [w for word in words[2:] for w in _expand(word, variables)]
        if words[0] == 'APPEND':
            values.extend(arguments)
        elif words[0] == 'REMOVE_ITEM':
            gone = {_from_top(path, folder) for path in arguments}
            values[:] = [value for value in values if _from_top(value, folder) not in gone]
        elif words[0] == 'FILTER' and len(words) > 4 and words[3] == 'REGEX':
            keep = words[2] == 'INCLUDE'
            values[:] = [value for value in values if bool(re.search(words[4], value)) == keep]


def _layer_batches(words, folder, files, variables):
    """qs_add_layer(TARGET ...): (label, files) of the library and of its test program."""
    lists = collections.defaultdict(list)
    key = None
    for word in words[1:]:
        if re.fullmatch(r'[A-Z_]+', word):
            key = word
        elif key:
            lists[key].extend(_expand(word, variables))
    sources = [path for path in files if os.path.dirname(path) == folder
               and not re.search(r'_(test|fuzzer)\.cc$', path)]
    sources += [_from_top(path, folder) for path in lists['SOURCES'] if path.endswith('.cc')]
    batches = [(f'{words[0]} ...', sources)]
    if 'OWN_TESTS' not in words:
        apart = [os.path.join(folder, sub) + '/' for sub in lists['OWN_TEST_FOLDERS'] + lists['SUBLAYERS']]
        tests = [path for path in files if path.startswith(folder + '/') and path.endswith('_test.cc')
                 and not any(path.startswith(sub) for sub in apart)]
        batches.append((f'{words[0]}_tests ...', tests))
    return batches


def batches(files):
    """{label: [files]} of every batch in the tree."""
    batched = {path for path in files
               if path.endswith('.cc') and not path.endswith('_fuzzer.cc') and 'windows' not in path.lower()}
    result = collections.defaultdict(set)
    named = set()
    for cmake in sorted(f for f in files if os.path.basename(f) == 'CMakeLists.txt'):
        folder = os.path.dirname(cmake)
        # Paths made from these start with ./ and are read from the top folder.
        here = os.path.join('.', folder)
        variables = {'CMAKE_CURRENT_SOURCE_DIR': [here], 'CMAKE_CURRENT_LIST_DIR': [here],
                     'PROJECT_SOURCE_DIR': ['.'], 'CMAKE_SOURCE_DIR': ['.']}
        with open(cmake, encoding='utf-8') as stream:
            calls = list(_calls(stream.read()))
        for command, words in calls:
            _set_variable(command, words, variables, folder, files)
        for command, words in calls:
            if command in _NOT_TARGETS or not words:
                continue
            if command == 'qs_add_layer':
                groups = _layer_batches(words, folder, files, variables)
            else:
                paths = [_from_top(path, folder) for word in words for path in _expand(word, variables)
                         if path.endswith('.cc')]
                if any(path.endswith('_fuzzer.cc') for path in paths):
                    continue
                groups = [(f'{words[0]} ...', paths)]
            for label, paths in groups:
                listed = set(paths) & batched
                if listed:
                    result[f'{cmake}: {command}({label})'] |= listed
                    named |= listed
    for path in batched - named:
        kind = '*_test.cc' if path.endswith('_test.cc') else '*.cc'
        result[f'{os.path.dirname(path)}/{kind}'].add(path)
    return {label: sorted(paths) for label, paths in result.items()}


def main():
    root = subprocess.run(['git', 'rev-parse', '--show-toplevel'], capture_output=True, text=True,
                          check=True).stdout.strip()
    os.chdir(root)
    listed = subprocess.run(['git', 'ls-files', '-z'], capture_output=True, text=True, check=True).stdout
    files = [path for path in listed.split('\0') if path and os.path.isfile(path)]
    found = batches(files)
    if sys.argv[1:] == ['--batches']:
        for label, paths in sorted(found.items()):
            print(label, *paths, sep='\n  ')
        return 0
    names = {}
    clashes = 0
    for label, paths in sorted(found.items()):
        places = collections.defaultdict(list)
        kinds = collections.defaultdict(set)
        for path in paths:
            if path not in names:
                with open(path, encoding='utf-8', errors='replace') as stream:
                    names[path] = internal_names(stream.read())
            for name, (line, kind) in names[path].items():
                places[name].append(f'{path}:{line}')
                kinds[name].add(kind)
        for name, where in sorted(places.items()):
            same_alias = len(kinds[name]) == 1 and next(iter(kinds[name])).startswith('alias of ')
            if len(where) > 1 and not same_alias:
                print(f'{name} in {label}: {", ".join(where)}')
                clashes += 1
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
