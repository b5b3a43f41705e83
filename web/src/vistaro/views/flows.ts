// Stacking flows on the bars they join (sankey and layers): a bar's
// outgoing flows stack from its top in the order of their targets, its
// incoming flows in the order of their sources, each as thick as its count
// times one scale, so the flows of a bar never run past its ends.

export interface FlowBar {
  y: number; // top
  height: number;
  rank: number; // position of the bar in the drawing's order, top to bottom
}

export interface FlowIn {
  code: number;
  from: FlowBar;
  to: FlowBar;
  count: number;
}

export interface FlowOut {
  code: number;
  thickness: number;
  y0: number; // centre of the flow's end on its source bar
  y1: number; // centre of the flow's end on its target bar
}

export function stackFlows(flows: readonly FlowIn[], scale: number): FlowOut[] {
  const outCursor = new Map<FlowBar, number>();
  const inCursor = new Map<FlowBar, number>();
  const ends = new Map<number, FlowOut>();
  const bySource = [...flows].sort((a, b) => a.from.rank - b.from.rank || a.to.rank - b.to.rank || a.code - b.code);
  for (const flow of bySource) {
    const thickness = flow.count * scale;
    const top = outCursor.get(flow.from) ?? flow.from.y;
    outCursor.set(flow.from, top + thickness);
    ends.set(flow.code, { code: flow.code, thickness, y0: top + thickness / 2, y1: 0 });
  }
  const byTarget = [...flows].sort((a, b) => a.to.rank - b.to.rank || a.from.rank - b.from.rank || a.code - b.code);
  for (const flow of byTarget) {
    const end = ends.get(flow.code)!;
    const top = inCursor.get(flow.to) ?? flow.to.y;
    inCursor.set(flow.to, top + end.thickness);
    end.y1 = top + end.thickness / 2;
  }
  return flows.map((f) => ends.get(f.code)!);
}

// A cubic curve from (x0, y0) to (x1, y1) whose control points lie halfway
// across.
export function flowPath(x0: number, y0: number, x1: number, y1: number): string {
  const middle = (x0 + x1) / 2;
  return `M${x0},${y0}C${middle},${y0} ${middle},${y1} ${x1},${y1}`;
}

// A flow that runs backwards (a back edge of the layers view): out of the
// source bar's right side, down under the plot and back into the target
// bar's left side.
export function loopPath(x0: number, y0: number, x1: number, y1: number, bottom: number): string {
  const under = bottom + 18;
  const reach = Math.max(24, Math.abs(x0 - x1) / 4);
  return `M${x0},${y0}C${x0 + reach},${under} ${x1 - reach},${under} ${x1},${y1}`;
}
