// What a checker's answer looks like in a file tab: its status text and
// tooltip, and one marker per finding.

import type { CheckReport, Diagnostic, PlanCheckReply } from '../api/types';

export interface CheckStatus {
  text: string;
  tooltip: string;
  refused: boolean;
}

function isError(d: Diagnostic): boolean {
  return d.severity !== 'warning';
}

export function checkStatus(report: CheckReport | PlanCheckReply): CheckStatus {
  const diagnostics = report.diagnostics ?? [];
  const errors = diagnostics.filter(isError).length;
  const warnings = diagnostics.length - errors;
  let text: string;
  if (errors > 0 || report.accepted === false) text = `refused · ${errors} error(s)`;
  else if (warnings > 0) text = `accepted · ${warnings} warning(s)`;
  else text = 'accepted';
  let tooltip = '';
  if ('summary' in report && Array.isArray(report.summary)) {
    const passes = report.summary.length;
    const seconds = typeof report.seconds === 'number' ? report.seconds : 0;
    text = `${passes} pass(es), ${seconds} s of listening · ${text}`;
    tooltip = report.summary.join('\n');
  }
  return { text, tooltip, refused: errors > 0 || report.accepted === false };
}

export interface MarkerData {
  severity: 'error' | 'warning';
  line: number;
  message: string;
  code: string;
  source: string;
}

// A finding at line 0 (or none) is marked on the first line.
export function markerData(diagnostics: Diagnostic[], language: string): MarkerData[] {
  return diagnostics.map((d) => ({
    severity: isError(d) ? 'error' : 'warning',
    line: Math.max(1, Math.floor(Number(d.line) || 0)),
    message: `${d.message}\nremedy: ${d.remedy}`,
    code: d.rule,
    source: language,
  }));
}
