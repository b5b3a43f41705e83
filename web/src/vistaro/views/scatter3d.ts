// "scatter3d": three quantitative fields as points in a 2 × 2 × 2 box. It
// has no brush; it shows the selection the other views make, drawn as the
// scatter view draws it (grey unselected points first, fainter here).

import * as THREE from 'three';
import { createPanel, fieldTitle, rowColours } from '../frame';
import { defaultPointSize, passStyle, UNSELECTED_RGB } from '../points_gl';
import type { View, ViewContext } from '../types';
import { createStage } from './three_stage';
import { quantitativeValues } from './view_parts';
import { scatter3dLegend } from './view_texts';

const UNSELECTED_CAP = 0.1;
const AXIS_LENGTH = 1.2;

const VERTEX = `
attribute float selected;
attribute vec3 rgb;
uniform float pass;
uniform float size;
varying vec3 vColour;
void main() {
  if (abs(selected - pass) > 0.5) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    gl_PointSize = 0.0;
    return;
  }
  vColour = rgb;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
  gl_PointSize = size;
}`;

const FRAGMENT = `
uniform float pass;
uniform float opacity;
uniform vec3 grey;
varying vec3 vColour;
void main() {
  vec2 d = gl_PointCoord - vec2(0.5);
  if (dot(d, d) > 0.25) discard;
  vec3 colour = pass > 0.5 ? vColour : grey;
  gl_FragColor = vec4(colour * opacity, opacity);
}`;

// Each axis onto −1..1 over its extent; a missing value goes far beyond the
// camera's far plane, where it is clipped away.
function unitPositions(values: Float64Array[], extents: Array<[number, number]>): Float32Array {
  const rows = values[0].length;
  const out = new Float32Array(rows * 3);
  for (let axis = 0; axis < 3; axis++) {
    const [lo, hi] = extents[axis];
    const span = hi - lo;
    for (let r = 0; r < rows; r++) {
      const v = values[axis][r];
      out[r * 3 + axis] = !Number.isFinite(v) ? 1e6 : span > 0 ? ((v - lo) / span) * 2 - 1 : 0;
    }
  }
  return out;
}

function passMaterial(pass: 0 | 1): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    vertexShader: VERTEX,
    fragmentShader: FRAGMENT,
    uniforms: { pass: { value: pass }, size: { value: 1 }, opacity: { value: 1 }, grey: { value: new THREE.Vector3(...UNSELECTED_RGB) } },
    transparent: true,
    depthWrite: false,
    blending: THREE.CustomBlending,
    blendSrc: THREE.OneFactor,
    blendDst: THREE.OneMinusSrcAlphaFactor,
    premultipliedAlpha: true,
  });
}

export function scatter3dView(context: ViewContext): View {
  const { view, table, fields } = context;
  const axes = [view.x, view.y, view.z].map((name) => quantitativeValues(table, name));
  const panel = createPanel(context);
  const stage = createStage(panel, context.width, context.height, [3.2, 2.4, 3.2]);
  const ratio = window.devicePixelRatio || 1;
  const size = defaultPointSize(table.rows, view.pointSize);

  const box = new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxGeometry(2, 2, 2)), new THREE.LineBasicMaterial({ color: 0x8c8c99 }));
  stage.scene.add(box);
  const corner = new THREE.Vector3(-1, -1, -1);
  for (const direction of [new THREE.Vector3(1, 0, 0), new THREE.Vector3(0, 1, 0), new THREE.Vector3(0, 0, 1)]) {
    stage.scene.add(new THREE.ArrowHelper(direction, corner, AXIS_LENGTH, new THREE.Color(panel.colours.text), 0.08, 0.04));
  }

  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(unitPositions(axes.map((a) => a.values), axes.map((a) => a.extent)), 3));
  geometry.setAttribute('rgb', new THREE.BufferAttribute(rowColours(context, view.color), 3, true));
  const selected = new THREE.BufferAttribute(new Uint8Array(table.rows).fill(1), 1);
  selected.setUsage(THREE.DynamicDrawUsage);
  geometry.setAttribute('selected', selected);
  const unselectedPass = new THREE.Points(geometry, passMaterial(0));
  const selectedPass = new THREE.Points(geometry, passMaterial(1));
  unselectedPass.renderOrder = 1;
  selectedPass.renderOrder = 2;
  unselectedPass.frustumCulled = false;
  selectedPass.frustumCulled = false;
  stage.scene.add(unselectedPass, selectedPass);
  stage.legend(scatter3dLegend(fieldTitle(fields, view.x), fieldTitle(fields, view.y), fieldTitle(fields, view.z)));

  const setPass = (points: THREE.Points, style: { size: number; opacity: number }) => {
    const material = points.material as THREE.ShaderMaterial;
    material.uniforms.size.value = style.size * ratio;
    material.uniforms.opacity.value = style.opacity;
  };

  return {
    el: panel.el,
    update(state) {
      (selected.array as Uint8Array).set(state.mask.subarray(0, table.rows));
      selected.needsUpdate = true;
      const styles = passStyle(table.rows, state.selectedCount, { size, unselectedOpacityCap: UNSELECTED_CAP });
      setPass(unselectedPass, styles.unselected);
      setPass(selectedPass, styles.selected);
      stage.render();
    },
    filters: () => [],
    destroy() {
      stage.dispose();
      panel.el.remove();
    },
  };
}
