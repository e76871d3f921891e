// Type declarations of the extract addon: the Promise API and the raw functions.

/** A channel's levels over the cut, measured as it is split or scanned. */
export interface ChannelLevels {
  /** The channel, counted from 1. */
  channel: number;
  /** Highest sample magnitude in dBFS; -Infinity for digital silence (null in JSON); above 0
   *  only for float overs. Float NaN samples are left out of both levels, and a channel of NaNs
   *  alone reads -Infinity. null with `levels: false`. */
  peakDb: number | null;
  /** RMS level in dBFS (a full-scale sine reads -3.01); -Infinity for digital silence. */
  rmsDb: number | null;
  /** Peak below `silenceDb`. */
  silent: boolean;
  /** The track's name in the recording's iXML, as written there; null when it names none. */
  track: string | null;
  /** The cut the output belongs to, in a split into several cuts (`cuts`); absent otherwise. */
  cut?: string;
}

/** One output file of a split. */
export interface SplitFile extends ChannelLevels {
  /** The channel it holds, counted from 1. */
  channel: number;
  /** Where it was written: the output directory and the file's name. */
  path: string;
  /** Sample frames of audio in it. */
  frames: number;
  /** Size of the whole file in bytes, header included. */
  bytes: number;
  /** XXH64 (seed 0) of the whole file as written, 16 lowercase hex digits as `xxhsum -H64`
   *  prints them; absent with `hashes: false`. */
  xxh64?: string;
}

/** An input file's XXH64 over bytes `offset` to `offset + bytes`: the audio the split read, from
 *  its first byte read to its last, or (`hashInputs: 'whole'`) the whole file. */
export interface InputHash {
  path: string;
  offset: number;
  bytes: number;
  xxh64: string;
}

/** The ASC MHL manifest a split left (`manifest: true`). */
export interface SplitManifest {
  /** outDir/ascmhl/NNNN_<folder>_<UTC date>Z.mhl */
  path: string;
  /** outDir/ascmhl/ascmhl_chain.xml, which lists it with its C4 id. */
  chain: string;
  /** Its sequence number NNNN: one more than the folder's last. */
  generation: number;
  c4: string;
}

/** The cut as made: where it starts and ends (the end of the input when `to` is left out or lies past it). */
export interface SplitRange {
  /** Start in seconds (startFrame / sampleRate). */
  from: number;
  /** End in seconds (endFrame / sampleRate). */
  to: number;
  startFrame: number;
  endFrame: number;
  /** True when `to` lay past the end of the input and the cut ends there instead. */
  cut: boolean;
}

/** What a recording's files say about it. */
export interface RecordingDescription {
  /** The first file's form: RIFF, or RF64/BW64 with 64-bit sizes. */
  container: 'RIFF' | 'RF64' | 'BW64';
  /** The samples: integer PCM or IEEE float (also when written as WAVE_FORMAT_EXTENSIBLE). */
  format: 'pcm' | 'float';
  /** The fmt chunk's format tag: 1, 3 or 0xFFFE (EXTENSIBLE). */
  formatTag: number;
  bitsPerSample: number;
  sampleRate: number;
  channels: number;
  /** Frames of audio in all the files together. */
  frames: number;
  seconds: number;
}

/** What a session's files hold. */
export interface SessionDescription {
  sampleRate: number;
  channels: number;
  /** Frames in the blocks the files hold. */
  frames: number;
  seconds: number;
}

/** One cut of a split into several cuts, as made. */
export interface SplitCut extends SplitRange {
  /** Its name: the one given, or its number "01", "02", ... */
  name: string;
}

/** A cut asked for: times as `from` and `to`. */
export interface CutRequest {
  from?: number;
  to?: number;
  /** A folder name (no /, \, NUL, . or .., not beginning with .); default: the cut's number,
   *  "01", "02", ... */
  name?: string;
}

/** Something the split or scan went on past that the caller should know: the command prints each
 *  message as a line `extract: warning: <message>` on standard error. */
export interface SplitWarning {
  /** 'DATA_CUT_SHORT': a recording file holds less audio than its data chunk declares (a copy cut
   *  short); 'DATA_SIZE_UNKNOWN': its data size is 0 or 0xFFFFFFFF (or its ds64 too short to hold
   *  it), read to the end of the file;
   *  'DATA_SIZE_SHORT': bytes behind its data chunk are no chunks (likely audio its data size leaves
   *  out); 'LOG_DATE_UNREAL': the log's start is no real date, {date} and {time} come from bext or
   *  the file's time; 'IXML_MALFORMED': the recording's iXML is copied unchanged; 'CUT_TOO_SHORT':
   *  a cut at the markers left out, empty or for minCutLength; 'MARKER_PAST_END': the log's markers
   *  at or past the end, which no output holds (path: the log); 'TO_PAST_END': `to` (the range's or a
   *  cut's) lay past the end; 'MANIFEST_NOT_WRITTEN': the outputs are published but their manifest
   *  could not be written (`manifest` is null; the message names the file and the reason);
   *  'OVERVIEW_FAILED': a card take's overview page (`report`) could not be written (path: its folder). */
  code: 'DATA_CUT_SHORT' | 'DATA_SIZE_UNKNOWN' | 'DATA_SIZE_SHORT' | 'LOG_DATE_UNREAL' | 'IXML_MALFORMED' |
    'CUT_TOO_SHORT' | 'MARKER_PAST_END' | 'TO_PAST_END' | 'MANIFEST_NOT_WRITTEN' | 'OVERVIEW_FAILED';
  /** The file it is about; null when it is about the split as a whole. */
  path: string | null;
  message: string;
}

/** What a split wrote. */
export interface SplitResult {
  /** One entry per selected channel, in channel order (without the skipped ones); with cuts, cut
   *  by cut. */
  files: SplitFile[];
  /** The silent channels left out with `skipSilent`: written, then removed instead of published. */
  skipped: ChannelLevels[];
  /** Sample frames in the cut; with cuts, the frames of the input read (those some cut holds). */
  frames: number;
  /** frames / sampleRate. */
  seconds: number;
  /** The cut as made; absent with `cuts`. */
  range?: SplitRange;
  /** Every cut as made, with `cuts`. */
  cuts?: SplitCut[];
  /** What the split went on past; empty when nothing. */
  warnings: SplitWarning[];
  /** One per input file, in order; absent with `hashes: false`. */
  inputs?: InputHash[];
  /** With `verify: true`: every output was read back from the disk and held what was written. */
  verified?: true;
  /** With `manifest: true`; null when it could not be written after the outputs were published
   *  (a 'MANIFEST_NOT_WRITTEN' warning says why). */
  manifest?: SplitManifest | null;
}

export interface SessionSplitResult extends SplitResult {
  session: SessionDescription;
}

export interface RecordingSplitResult extends SplitResult {
  recording: RecordingDescription;
  /** What the outputs' iXML became. 'rewritten': each output's describes its own track and start;
   *  'kept': the recording's as it is (keepIxml); 'malformed': not well-formed XML, copied as it
   *  was; 'none': the recording has none. */
  ixml: 'rewritten' | 'kept' | 'malformed' | 'none';
  /** The ids of the first file's chunks that no output carries, in the file's order ('minf',
   *  'LIST' for a list of another type than INFO or adtl): every chunk but fmt, data, bext, iXML,
   *  ds64, fact, cue and the INFO and adtl lists (which are carried or made anew), and but those
   *  that describe the channels together (chna, axml, dbmd) or pad the file (JUNK, PAD, FLLR...). */
  dropped: string[];
}

/** A progress report: at most about ten a second, and one at the end; never moving back. */
export interface SplitProgress {
  framesDone: number;
  framesTotal: number;
  bytesWritten: number;
}

export interface SplitOptions {
  /** The input files in recording order (at most 256). Any characters are fine. */
  files: string[];
  /** The directory the outputs are written to; it must exist (a missing one is refused, `ENOENT`). */
  outDir: string;
  /** Sample frames per second; a session's at most 1,431,655,765 (above, its 24-bit outputs' byte rate passes the header's 32 bits). */
  sampleRate: number;
  /** Channels in the recording, 1 to 32. */
  channels: number;
  /** Channels to write, counted from 1; default: all. */
  select?: number[];
  /** Start of the cut in seconds (fractions allowed, cut at the nearest frame); default 0. */
  from?: number;
  /** End of the cut in seconds, after `from`; default: the end of the input. A time past the end
   *  ends the cut there (see `range.cut` in the result). A cut that holds no frame is refused. */
  to?: number;
  /** Several cuts in one call, in place of `from` and `to`: each gets its own outputs (by
   *  default in a folder of its name). A recording with its log also takes 'markers'. */
  cuts?: CutRequest[];
  /** Worker threads, 1 to 64, the calling thread counting as one; default: the cores this process
   *  may use, two a core up to 4 on one to three cores. A split uses at most 32 (the blocks of a batch) and lets those that only
   *  wait for the disk sleep. */
  threads?: number;
  /** Each output's name without `.WAV`: `{channel}`, `{channel:02}` (zero-padded), `{track}` (the
   *  track's iXML name, or `ch{channel}`), `{date}` and `{time}` (the recording's start,
   *  `YYYY-MM-DD` and `hh-mm-ss`), `{input}` (the first input's name without its extension), and
   *  for a recording `{scene}`, `{take}`, `{tape}` and `{project}` (the first file's iXML SCENE,
   *  TAKE, TAPE, PROJECT, else its bext description's `sSCENE=`... lines; one the recording does
   *  not fill is refused, RangeError); `/` makes folders below `outDir`. Text from the files is
   *  made safe for a file name (a leading `.` becomes `_`); two outputs of one name are refused.
   *  Default: `Channel-{channel}`, or `t7x_{date}_{time}_ch{channel}`. */
  name?: string;
  /** Replace files already at the outputs' paths. Default false: a split that would replace one
   *  is refused before anything is written (`EEXIST`, `path` the first such file, `existing` all
   *  of them). Either way the outputs are published all together or not at all. */
  overwrite?: boolean;
  /** Flush every output to the disk before it is renamed into place, and its folder after the
   *  renames, so that nothing is lost once the Promise resolves; default true. */
  durable?: boolean;
  /** Called with progress reports on the JavaScript thread. If it throws, the split is cancelled
   *  and the Promise rejects with what it threw; so it is when a Promise it returns rejects while
   *  the split goes on (that Promise is not waited for). The end report comes before any output is
   *  published and the split waits for it, so a throw there still cancels: a Promise that
   *  rejects has changed no file, one that resolves has published all of them. */
  onProgress?: (progress: SplitProgress) => void;
  /** Aborting stops the split before its next block is read, removes its outputs (earlier files
   *  of the same names stay as they were) and rejects with the signal's reason. */
  signal?: AbortSignal;
  /** Measure each output's levels (default true); false leaves them null, saving their small cost. */
  levels?: boolean;
  /** A channel whose peak lies below this many dBFS (0 or below) is silent; default -60. */
  silenceDb?: number;
  /** Leave out the outputs of silent channels; default false. */
  skipSilent?: boolean;
  /** Hash every output (XXH64) as it is written and every input as it is read; default true. */
  hashes?: boolean;
  /** What of each input is hashed: 'read' (default), the bytes the split read; 'whole', the
   *  whole file (read to its ends where the split does not); 'none', nothing (the result has no
   *  `inputs`). An input's hash is one stream, made on one worker: on a warm cache it is what
   *  limits the split's speed. */
  hashInputs?: 'read' | 'whole' | 'none';
  /** Once every output is flushed to the disk, read each back from the disk (not the cache) and
   *  compare its hash; one that differs fails the split before anything is published, naming it
   *  ("Unable to verify output file <path>: ..."). Default false. */
  verify?: boolean;
  /** Leave an ASC MHL v2 manifest of the outputs in outDir/ascmhl/ and list it in
   *  ascmhl_chain.xml; default false. */
  manifest?: boolean;
}

export interface RecordingSplitOptions extends Omit<SplitOptions, 'sampleRate' | 'channels' | 'cuts'> {
  /** Default: the first file's `fmt `; a value that contradicts it is refused (RangeError). */
  sampleRate?: number;
  /** Default: the first file's `fmt `; a value that contradicts it is refused (RangeError). */
  channels?: number;
  /** The recorder's log file: the recording's date (for the file names) and its markers. Without
   *  it there are no markers and the date comes from bext's origination date, else from the first
   *  file's modification time; a log named here that does not exist is refused (`ENOENT`), and
   *  one that cannot be a log (a WAV file, or shorter than the log's 1,555-byte header) too. */
  log?: string;
  /** Give every output the recording's iXML as it is, instead of one that describes its own track
   *  and start. Default: false. */
  keepIxml?: boolean;
  /** Also write each marker as a region (an `ltxt` of purpose `rgn ` in the `adtl` list) that
   *  runs to the next marker, the last one to the end of the output; default false. Needs `log`. */
  regions?: boolean;
  /** 'markers': a cut from the start to the first marker, from each marker to the next, and from
   *  the last one to the end, named "01", "02", ...; needs `log`. */
  cuts?: CutRequest[] | 'markers';
  /** With cuts: 'markers', cuts shorter than this many seconds are left out; default 1. */
  minCutLength?: number;
  /** Check that the files are one take in order before anything is written (default true): each
   *  file's bext TimeReference continues the one before (or every file holds the same), their
   *  iXML FILE_SET has one FAMILY_UID and rising FILE_SET_INDEX, and no file is given twice.
   *  false splits the files as given. */
  continuity?: boolean;
}

/**
 * Splits a session into one 24-bit mono WAV file per selected channel, `Channel-N.WAV` in `outDir`.
 * Bad options reject with a TypeError or RangeError naming the option (an unknown name with the
 * closest known one); file failures reject with
 * an Error carrying `code` (`ENOENT`, ...) and `path`: `EISDIR`/`EEXIST` for a folder or other
 * non-file where an output belongs, `EBUSY` while another split writes the same names there.
 * Every file but the last must be a full session file (4,294,934,528 bytes), else the split is
 * refused naming it, and so is a WAV file (split it with splitRecording). Outputs past 4 GiB are RF64.
 */
export function splitSession(options: SplitOptions): Promise<SessionSplitResult>;

/**
 * Splits a recorder's Broadcast WAV recording (one or more files) into one mono WAV file per
 * selected channel, by default `t7x_YYYY-MM-DD_hh-mm-ss_chN.WAV` in `outDir`, with the recording's
 * format, its `bext` chunk, an `iXML` chunk for the output's own track, the log's markers with the
 * first file's own (its cue points and their labels, notes and regions, moved to the cut) and its
 * INFO list. The files must be RIFF, RF64 or BW64 WAVE files
 * of one format (PCM of 8 to 32 bits or 32-bit float, plain or EXTENSIBLE); anything else is
 * refused naming the file before an output is touched. Outputs past 4 GiB are RF64.
 */
export function splitRecording(options: RecordingSplitOptions): Promise<RecordingSplitResult>;

/** The options of a card's run: its own, and those of a single recording's split, passed to every take. */
export interface CardOptions extends Omit<RecordingSplitOptions, 'files' | 'outDir' | 'sampleRate' | 'channels' | 'log' |
  'onProgress'> {
  /** Cards or folders to look for takes in; symbolic links in them are not followed. */
  sources: string[];
  /** The folder the takes' folders go in; made when missing. A source inside it is refused. */
  outDir: string;
  /** Each take's folder below `outDir`: `{date}`, `{time}`, `{input}` (the first file's name
   *  without its extension), `{scene}`, `{take}`, `{tape}`, `{project}`; `/` makes folders.
   *  Default '{input}'. Two takes of one folder are refused before anything is written. */
  folder?: string;
  /** Find and describe the takes, write nothing: the result's recordings are the plan. */
  plan?: boolean;
  /** Only the tasks of these ids (the plan's `id`). */
  only?: string | string[];
  /** 'i/n': every n-th task of the plan from the i-th (from 0). */
  shard?: string;
  /** Takes split at once, never two from one device; default: one per device. */
  parallel?: number;
  /** Start no take after one has failed; default false (the others are split). */
  stopOnError?: boolean;
  /** Write index.html in `outDir` and each take's scan overview as overview.html in its folder. */
  report?: boolean;
  /** The rate and channels of the session files found; without them sessions are listed, not split. */
  sessionRate?: number;
  sessionChannels?: number;
  onProgress?: (progress: CardProgress) => void;
}

/** Progress over every take to split. */
export interface CardProgress {
  bytesDone: number;
  bytesTotal: number;
  takesDone: number;
  takes: number;
  /** The take that reported last. */
  current: { id: string; name: string };
  /** At the rate so far; null until it can be told. */
  secondsLeft: number | null;
}

/** One take of the card: the plan's view of it, and after a run its state. */
export interface CardRecording {
  /** Stable: a hash of its files' paths below their source. */
  id: string;
  /** Its first file's path below its source, with the count of the others. */
  name: string;
  kind: 'recording' | 'session';
  files: string[];
  log: string | null;
  /** What grouped its files: 'iXML FILE_SET', 'bext TimeReference', 'name', 'one file' or 'session'. */
  groupedBy: string;
  format: { sampleRate: number; channels: number; bitsPerSample: number; format: 'pcm' | 'float'; container?: string };
  frames: number;
  seconds: number;
  date: string;
  time: string;
  scene: string | null;
  take: string | null;
  /** Below `outDir`, '/'-separated; null when refused. */
  folder: string | null;
  outDir: string | null;
  /** What its folder holds already, and why it would be split (null: split before, every output as written). */
  existing: { entries: number; redo: string | null } | null;
  warnings: SplitWarning[];
  /** Why it cannot be split (its folder's name cannot be made, or another recording's outputs
   *  are there by its folder's journal: a card of the same paths, split there before). */
  refused?: string;
  /** After a run. */
  state?: 'done' | 'skipped' | 'failed' | 'refused' | 'aborted' | 'not run';
  reason?: string;
  summary?: { channels: number; selected: number; sound: number | null; silent: number | null; seconds: number;
    outputs: number };
  /** A split take's outputs, and its silent channels left out with `skipSilent`. */
  outputs?: SplitFile[];
  skipped?: ChannelLevels[];
  /** A split take's overview page, with `report`. */
  overview?: string;
}

export interface CardResult {
  plan: boolean;
  outDir: string;
  /** OUT/.extract-card.json, after a run. */
  index?: string | null;
  recordings: CardRecording[];
  /** What was found but is no take, or could not be read, with the reason. */
  listed: { path: string; reason: string }[];
  /** Takes that failed, were refused or not run (after a run). */
  failed?: number;
  /** After a run: 'INDEX_FAILED', OUT/.extract-card.json or OUT/index.html could not be written
   *  (the takes' states stand). */
  warnings?: { code: 'INDEX_FAILED'; path: string; message: string }[];
}

/**
 * Splits every take found below `sources` into a folder of its own below `outDir`, one take at a
 * time per device. A take that fails does not stop the others (its state says why); a take whose
 * folder's journal says it was split with the same options and whose outputs are all there as
 * written is skipped. Aborting stops after cleaning the takes being split and rejects with the
 * signal's reason.
 */
export function splitCard(options: CardOptions): Promise<CardResult>;

/** What a scan measured of one channel. */
export interface ScannedChannel extends ChannelLevels {
  /** `points` pairs [min, max] of the samples in successive equal stretches of the cut, full
   *  scale 1.0 (fewer when the cut has fewer frames); [0, 0] for a stretch of float NaNs alone. */
  envelope: Array<[number, number]>;
}

export interface ScanResult {
  /** One entry per selected channel, in channel order. */
  channels: ScannedChannel[];
  frames: number;
  seconds: number;
  range: SplitRange;
  /** What the scan went on past (the recording's data sizes, `to` past the end); empty when nothing. */
  warnings: SplitWarning[];
}

export interface ScanOptions extends Omit<SplitOptions, 'outDir' | 'skipSilent' | 'name' | 'levels' | 'cuts' | 'durable' |
  'overwrite' | 'hashes' | 'hashInputs' | 'verify' | 'manifest'> {
  /** Envelope pairs per channel, 1 to 100,000; default 1,000. */
  points?: number;
}

/** Reads a session's cut once and writes nothing: each selected channel's levels and envelope.
 *  Progress and abort as for a split (`bytesWritten` stays 0). */
export function scanSession(options: ScanOptions): Promise<ScanResult & { session: SessionDescription }>;

/** The same for a recorder recording; rate, channels and length come from its files. */
export function scanRecording(options: Omit<ScanOptions, 'sampleRate' | 'channels'> &
  { sampleRate?: number; channels?: number; continuity?: boolean;
    /** The recorder's log file; read (and refused when missing), for its date and markers. */
    log?: string }): Promise<ScanResult & { recording: RecordingDescription }>;

/** One file of a verified folder: `ok` when it holds what the newest manifest that lists it says. */
export interface VerifiedFile {
  /** As the manifest lists it: relative to the folder, `/` between folders. */
  path: string;
  status: 'ok' | 'changed' | 'missing';
  /** What it holds now; null when missing. */
  bytes: number | null;
  xxh64: string | null;
  listed: { bytes: number; xxh64: string; manifest: string };
  /** Why it could not be hashed or checked ('it is a symbolic link', 'no xxh64 in the manifest;
   *  cannot check', ...); null otherwise. */
  reason: string | null;
}

export interface VerifyResult {
  /** Every listed file ok and every manifest as its chain lists it. */
  ok: boolean;
  files: VerifiedFile[];
  /** Files in the folder that no manifest lists (not failed). */
  unlisted: string[];
  /** The chain's manifests: 'changed' when one no longer has the C4 id listed; then the .mhl files
   *  in ascmhl/ that the chain does not list, 'unlisted' (failed; generation from the name). */
  manifests: { path: string; generation: number | null; status: 'ok' | 'changed' | 'missing' | 'unlisted' }[];
}

/** Hashes again every file that the ASC MHL manifests of `dir` (dir/ascmhl/) list. Progress after
 *  every file; an abort is seen between files. A folder without a chain is refused (`ENOENT`), and
 *  so is a chain or manifest that is not an ASC MHL v2 one, a symbolic link or not a regular file. */
export function verifyFolder(dir: string, options?: {
  onProgress?: (progress: { filesDone: number; filesTotal: number; bytesDone: number; bytesTotal: number }) => void;
  signal?: AbortSignal;
}): Promise<VerifyResult>;

/**
 * The raw session split, synchronous. Lists are texts as `JSON.stringify` writes them.
 * @param sample_rate frames per second
 * @param session_ch channels in the session, 1 to 32
 * @param threads worker threads, 1 to 64 (at most 32 are used: the blocks of a batch)
 * @param session_files `["path",...]`
 * @param out_files `["prefix"]`: put in front of every output name (end a directory with `/`)
 * @param mono_stereo not used
 * @param time_limit `[start,end]` in whole seconds
 * @param selected_ch `[1,0,...]`: 1 selects the channel
 */
export function extract(
  sample_rate: number,
  session_ch: number,
  threads: number,
  session_files: string,
  out_files: string,
  mono_stereo: number,
  time_limit: string,
  selected_ch: string,
): undefined;

/** The raw recorder split, synchronous: the arguments of `extract` and the log file's path. */
export function extractT7X(
  sample_rate: number,
  session_ch: number,
  threads: number,
  session_files: string,
  out_files: string,
  mono_stereo: number,
  time_limit: string,
  selected_ch: string,
  log_file_path: string,
): undefined;
