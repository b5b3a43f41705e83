// The URL of the crossfilter module the web build emitted as an asset, or
// null when the build had none (see vite.config.ts).
declare module 'virtual:pavesso-wasm' {
  const url: string | null;
  export default url;
}
