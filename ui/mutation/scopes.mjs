// What each part of the mutation run mutates and which tests judge its mutants. A
// mutant is run only against the tests of its own part, so that one run of the test
// command takes seconds (unit tests) or a minute (one browser file), not the whole
// page suite. Names are for scripts/mutation.sh's arguments.
// Through bail.mjs, which stops at the first failing test: a killed mutant then
// costs seconds, a survivor the whole selection.
const browser = (file, pattern) =>
  `node mutation/bail.mjs${pattern ? ` --test-name-pattern="${pattern}"` : ''} tests/browser/${file}.test.mjs`;

export const scopes = {
  // The page's rules and data, in node: the fast part.
  core: {
    mutate: ['src/core/**/*.js', 'src/bridge.js'],
    command: 'node mutation/unit.mjs',
    concurrency: 2,
  },
  // The Remote Desktop launch from the form.
  rdp: {
    mutate: ['src/form/rdpConnect.js'],
    command: browser('form', 'remote desktop'),
  },
  // The saved password, saving, the SSH connect and the key questions.
  form: {
    mutate: [
      'src/form/savedPassword.js',
      'src/form/saveServer.js',
      'src/form/sshConnect.js',
      'src/form/submit.js',
      'src/form/trustCheck.js',
    ],
    command: browser('form'),
  },
  fields: {
    mutate: ['src/form/fields.js', 'src/form/connectForm.js', 'src/page/**/*.js'],
    command: `${browser('form')} && ${browser('layout')} && ${browser('login')}`,
  },
  // The SSH login methods: the key file's dialog button (the methods' rules are
  // in core, judged by the unit tests; their fields in "fields").
  login: {
    mutate: ['src/form/keyFile.js'],
    command: browser('login'),
  },
  list: {
    mutate: ['src/list/**/*.js'],
    command: browser('list'),
  },
  terminal: {
    mutate: ['src/terminal/**/*.js'],
    command: browser('terminal'),
  },
};
