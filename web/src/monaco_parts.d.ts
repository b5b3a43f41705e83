// The two plain modules of the code editor's package the workbench's icons
// read before the editor itself is loaded.
declare module 'monaco-editor/esm/vs/base/common/codiconsLibrary.js' {
  export const codiconsLibrary: Record<string, { id: string }>;
}
declare module 'monaco-editor/esm/vs/base/common/codiconsUtil.js' {
  export function getCodiconFontCharacters(): Record<string, number>;
}
