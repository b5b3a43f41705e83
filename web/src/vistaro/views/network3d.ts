// "network3d": the source → target network in 3-D. The layout is worked
// out once per mount from the counts of all rows; the filters change only
// sizes and colours. A click on a node (the pointer moved under 4 px)
// toggles every pair that touches it.

import * as THREE from 'three';
import { attachTooltip, createPanel, fieldTitle, listPalette, svgElement } from '../frame';
import type { ChartState, View, ViewContext } from '../types';
import { networkLayout, undirectedLinks } from './network_layout';
import { nodeTotals, pairName, pairsTouching, pairView } from './network_pairs';
import { createStage } from './three_stage';
import { networkLegend, nodeTooltip } from './view_texts';
import { createChooser, largestOf, pointerIn } from './view_parts';

const LABELLED_NODES = 24;
const NO_ROWS = new THREE.Color(0.6, 0.62, 0.68);
const GREY = new THREE.Color(0.5, 0.5, 0.5);
const CLICK_SLOP = 4;

export function network3dView(context: ViewContext): View {
  const { view, fields } = context;
  const { net, everyRow } = pairView(context);
  const positions = networkLayout(net.nodes.length, undirectedLinks(net, everyRow));
  const panel = createPanel(context);
  panel.el.dataset.layout = Array.from(positions, (v) => v.toFixed(6)).join(' ');
  const stage = createStage(panel, context.width, context.height, [0, 0.4, 3.1]);
  const tooltip = attachTooltip(panel.body, panel.colours);
  const palette = listPalette(undefined, view).map((c) => new THREE.Color(c));
  const [withRows, , chosenColour] = [palette[0], palette[1 % palette.length], palette[2 % palette.length]];
  let last: ChartState | null = null;
  const chooser = createChooser(context, `${view.source} → ${view.target}`, (code) => pairName(net, code), () => last && draw(last));

  const sphere = new THREE.SphereGeometry(1, 16, 12);
  const nodes = new THREE.InstancedMesh(sphere, new THREE.MeshLambertMaterial(), Math.max(1, net.nodes.length));
  nodes.count = net.nodes.length;
  stage.scene.add(nodes, new THREE.AmbientLight(0xffffff, 1.6), new THREE.HemisphereLight(0xffffff, 0x444455, 1.4));
  const lineGeometry = new THREE.BufferGeometry();
  const ends = new Float32Array(net.source.length * 6);
  net.source.forEach((s, code) => {
    ends.set(positions.subarray(3 * s, 3 * s + 3), code * 6);
    ends.set(positions.subarray(3 * net.target[code], 3 * net.target[code] + 3), code * 6 + 3);
  });
  lineGeometry.setAttribute('position', new THREE.BufferAttribute(ends, 3));
  const lineColours = new THREE.BufferAttribute(new Float32Array(net.source.length * 6), 3);
  lineGeometry.setAttribute('color', lineColours);
  stage.scene.add(new THREE.LineSegments(lineGeometry, new THREE.LineBasicMaterial({ vertexColors: true })));

  const baseline = nodeTotals(net, everyRow);
  const labelled = net.nodes
    .map((_, v) => v)
    .sort((a, b) => baseline.out[b] + baseline.in[b] - (baseline.out[a] + baseline.in[a]) || a - b)
    .slice(0, LABELLED_NODES);
  const labels = labelled.map((v) => {
    const text = svgElement('text', { 'text-anchor': 'start', fill: panel.colours.text });
    text.style.font = '10px system-ui, sans-serif';
    text.textContent = net.nodes[v];
    stage.overlay.append(text);
    return { v, text, at: new THREE.Vector3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]) };
  });
  stage.onRender(() => {
    for (const label of labels) {
      const screen = stage.project(label.at);
      label.text.setAttribute('display', screen ? 'inline' : 'none');
      if (screen) {
        label.text.setAttribute('x', String(screen[0] + 6));
        label.text.setAttribute('y', String(screen[1] - 4));
      }
    }
  });
  stage.legend(networkLegend(fieldTitle(fields, view.source), fieldTitle(fields, view.target), net.nodes.length, net.source.length, chooser.clickable));

  const touchingPairs = net.nodes.map((_, v) => pairsTouching(net, v));
  let current = nodeTotals(net, everyRow);
  const matrix = new THREE.Matrix4();
  const colour = new THREE.Color();

  function draw(state: ChartState): void {
    if (context.group === null) return;
    const counts = state.counts[context.group];
    current = nodeTotals(net, counts);
    const totals = net.nodes.map((_, v) => current.out[v] + current.in[v]);
    const largestTotal = Math.max(1, largestOf(totals));
    const chosen = chooser.chosen();
    net.nodes.forEach((_, v) => {
      const radius = 0.018 + 0.06 * Math.sqrt(totals[v] / largestTotal);
      matrix.makeScale(radius, radius, radius).setPosition(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
      nodes.setMatrixAt(v, matrix);
      const touching = touchingPairs[v];
      const isChosen = touching.length > 0 && touching.every((code) => chosen.has(code));
      nodes.setColorAt(v, isChosen ? chosenColour : totals[v] > 0 ? withRows : NO_ROWS);
    });
    nodes.instanceMatrix.needsUpdate = true;
    if (nodes.instanceColor) nodes.instanceColor.needsUpdate = true;
    const largestPair = Math.max(1, largestOf(counts));
    net.source.forEach((_, code) => {
      const count = counts[code] ?? 0;
      let strength = count > 0 ? 0.35 + 0.65 * Math.sqrt(count / largestPair) : 0.12;
      if (!chooser.shown(code)) strength *= 0.3;
      const base = chosen.has(code) ? chosenColour : count > 0 ? withRows : NO_ROWS;
      colour.copy(GREY).lerp(base, strength);
      lineColours.setXYZ(code * 2, colour.r, colour.g, colour.b);
      lineColours.setXYZ(code * 2 + 1, colour.r, colour.g, colour.b);
    });
    lineColours.needsUpdate = true;
    stage.render();
  }

  const raycaster = new THREE.Raycaster();
  const nodeAt = (event: PointerEvent): number | null => {
    const [px, py] = pointerIn(stage.canvas, event);
    const ndc = new THREE.Vector2((px / context.width) * 2 - 1, 1 - (py / context.height) * 2);
    raycaster.setFromCamera(ndc, stage.camera);
    const hit = raycaster.intersectObject(nodes)[0];
    return hit?.instanceId ?? null;
  };
  let down: [number, number] | null = null;
  const onDown = (event: PointerEvent) => (down = [event.clientX, event.clientY]);
  const onUp = (event: PointerEvent) => {
    const start = down;
    down = null;
    if (!start || Math.hypot(event.clientX - start[0], event.clientY - start[1]) >= CLICK_SLOP) return;
    const node = nodeAt(event);
    if (node !== null) chooser.toggle(touchingPairs[node]);
  };
  const onMove = (event: PointerEvent) => {
    const node = nodeAt(event);
    if (node === null) return tooltip.hide();
    const [px, py] = pointerIn(panel.body, event);
    tooltip.show(nodeTooltip(net.nodes[node], current.out[node], current.in[node]), px, py);
  };
  const onLeave = () => tooltip.hide();
  stage.canvas.addEventListener('pointerdown', onDown);
  stage.canvas.addEventListener('pointerup', onUp);
  stage.canvas.addEventListener('pointermove', onMove);
  stage.canvas.addEventListener('pointerleave', onLeave);

  return {
    el: panel.el,
    update(state) {
      last = state;
      draw(state);
    },
    filters: () => chooser.summary(),
    reset: () => chooser.reset(),
    destroy() {
      stage.canvas.removeEventListener('pointerdown', onDown);
      stage.canvas.removeEventListener('pointerup', onUp);
      stage.canvas.removeEventListener('pointermove', onMove);
      stage.canvas.removeEventListener('pointerleave', onLeave);
      nodes.dispose();
      stage.dispose();
      panel.el.remove();
    },
  };
}
