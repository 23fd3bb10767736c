/** Events the native side sends while it provisions the runtime. */
export const eventNames = {
  downloadProgress: 'download-progress',
  extractProgress: 'extract-progress',
  error: 'error',
  running: 'running',
  done: 'done',
} as const;

export interface DownloadProgressPayload {
  downloaded: number;
  total: number;
}

export interface ExtractProgressPayload {
  processed: number;
  total: number;
}
