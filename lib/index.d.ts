// Type declarations of the extract addon: the Promise API and the raw functions.

/** One output file of a split. */
export interface SplitFile {
  /** The channel it holds, counted from 1. */
  channel: number;
  /** Where it was written: the output directory and the file's name. */
  path: string;
  /** Sample frames of audio in it. */
  frames: number;
  /** Size of the whole file in bytes, header included. */
  bytes: number;
}

/** What a split wrote. */
export interface SplitResult {
  /** One entry per selected channel, in channel order. */
  files: SplitFile[];
  /** Sample frames in the cut. */
  frames: number;
  /** Length of the cut in seconds (frames / sampleRate). */
  seconds: number;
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
  /** The directory the outputs are written to; it must exist. */
  outDir: string;
  /** Sample frames per second. */
  sampleRate: number;
  /** Channels in the recording, 1 to 32. */
  channels: number;
  /** Channels to write, counted from 1; default: all. */
  select?: number[];
  /** Start of the cut in seconds (fractions allowed, cut at the nearest frame); default 0. */
  from?: number;
  /** End of the cut in seconds; must be after `from`. */
  to: number;
  /** Worker threads per batch, 1 to 64; default: the number of cores, at most 64. */
  threads?: number;
  /** Called with progress reports on the JavaScript thread. If it throws, the split is cancelled
   *  and the Promise rejects with what it threw. */
  onProgress?: (progress: SplitProgress) => void;
  /** Aborting stops the split between batches, removes its outputs (earlier files of the same
   *  names stay as they were) and rejects with the signal's reason. */
  signal?: AbortSignal;
}

export interface RecordingSplitOptions extends SplitOptions {
  /** The recorder's log file: the recording's date (for the file names) and its markers. Without
   *  it the names carry 1980-00-00_00-00-00 and there are no markers; a log named here that does
   *  not exist is refused (`ENOENT`). */
  log?: string;
}

/**
 * Splits a session into one 24-bit mono WAV file per selected channel, `Channel-N.WAV` in `outDir`.
 * Bad options reject with a TypeError or RangeError naming the option; file failures reject with
 * an Error carrying `code` (`ENOENT`, ...) and `path`.
 */
export function splitSession(options: SplitOptions): Promise<SplitResult>;

/**
 * Splits a recorder's Broadcast WAV recording (one or more files) into one mono WAV file per
 * selected channel, `t7x_YYYY-MM-DD_hh-mm-ss_chN.WAV` in `outDir`, with the recording's format,
 * `bext` and `iXML` chunks and the log's markers.
 */
export function splitRecording(options: RecordingSplitOptions): Promise<SplitResult>;

/**
 * The raw session split, synchronous. Lists are texts as `JSON.stringify` writes them.
 * @param sample_rate frames per second
 * @param session_ch channels in the session, 1 to 32
 * @param threads workers per batch, 1 to 64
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
