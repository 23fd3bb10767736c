/** Fixed settings of the progress page. */
export const appSettings = {
  /** Product name, shown under the logo and used as the document title. */
  name: 'Калмира',
  download: {
    /** Largest number of rate samples that the meter averages. */
    speedSamples: 30,
    /** Milliseconds between mounting the page and asking the native side to start. */
    initialDelay: 100,
  },
} as const;
