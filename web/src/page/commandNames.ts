/** Commands the page calls on the native side. */
export const commandNames = {
  startDownload: 'start_download',
  closeApp: 'close_app',
} as const;
