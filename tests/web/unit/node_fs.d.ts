// The few Node facilities the case-file reader uses; the interface's own
// code runs in a browser, so the project carries no Node type package.
declare module 'node:fs' {
  export function readFileSync(path: string, encoding: 'utf8'): string;
  export function writeFileSync(path: string, data: string): void;
  export function readdirSync(path: string): string[];
  export function statSync(path: string): { isDirectory(): boolean };
}

declare const process: { env: Record<string, string | undefined>; cwd(): string };
