'use strict';
// `npm start`: until the built-in demo exists, shows how to call the addon.
const addon = require('..');
console.log('extract: the addon is built and loaded; functions:', Object.keys(addon).join(', '));
console.log('Usage: see README.md (extract(sample_rate, session_ch, threads, session_files, out_files, ' +
  'mono_stereo, time_limit, selected_ch) and extractT7X(..., log_file_path)).');
