/// <reference types="svelte" />
/// <reference types="vite/client" />

declare module '*.svg?png=312' {
  const url: string;
  export default url;
}
