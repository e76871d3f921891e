'use strict';
// The rules the JavaScript already follows: ESLint's recommended set, for CommonJS on Node. Control
// characters in patterns are meant (names and terminal output are cleaned of them), spaces in the
// tests' patterns match aligned columns, and a rest sibling is how a field is left out of a copy.
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['build*/**', 'prebuilds/**', 'bench/out/**', 'demo-output/**'] },
  js.configs.recommended,
  {
    rules: {
      'no-control-regex': 'off',
      'no-regex-spaces': 'off',
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs', globals: globals.node },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: globals.node },
  },
];
