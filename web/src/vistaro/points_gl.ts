// Points drawn with WebGL 2: every row a round point, in two passes so the
// selected rows lie on top of the grey unselected ones. Positions are sent
// once (relative to the middle of each axis domain, so float32 keeps its
// precision for data far from zero); the selection is a one-byte attribute
// rewritten in place after each filter.

import { markOpacity } from './frame';

export const UNSELECTED_RGB: [number, number, number] = [0.55, 0.55, 0.6];

export interface PointData {
  x: Float64Array;
  y: Float64Array;
  xDomain: [number, number]; // the left and right edges of the plot
  yDomain: [number, number]; // the bottom and top edges
  colours: Uint8Array; // red, green, blue per row
}

export interface PointStyle {
  size: number; // CSS pixels
  unselectedOpacityCap?: number; // 0.15 unless a view wants fainter
}

export interface PointLayer {
  readonly canvas: HTMLCanvasElement;
  setSelection(mask: Uint8Array, selectedCount: number): void;
  draw(): void;
  destroy(): void;
}

// The default point size: smaller points once there are very many.
export function defaultPointSize(rows: number, pointSize: number | undefined): number {
  return pointSize ?? (rows > 200000 ? 2 : 4);
}

// Sizes and opacities of the two passes for this moment's selection.
export function passStyle(rows: number, selectedCount: number, style: PointStyle) {
  const cap = style.unselectedOpacityCap ?? 0.15;
  const enlarge = selectedCount < rows && selectedCount < 20000;
  return {
    unselected: { size: Math.max(1, style.size - 1), opacity: Math.min(cap, markOpacity(rows)) },
    selected: { size: style.size * (enlarge ? 2 : 1), opacity: markOpacity(selectedCount) },
  };
}

// Positions as float32, relative to the domain's middle; a missing value
// lands far outside the plot where the point is clipped away.
export function relativePositions(values: Float64Array, domain: [number, number]): Float32Array {
  const middle = (domain[0] + domain[1]) / 2;
  const out = new Float32Array(values.length);
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    out[i] = Number.isFinite(v) ? v - middle : 3.0e38;
  }
  return out;
}

const VERTEX = `#version 300 es
in float aX;
in float aY;
in vec3 aColour;
in float aSelected;
uniform vec2 uScale;     // 2 / domain span per axis
uniform float uPass;     // 0 draws unselected rows, 1 selected ones
uniform float uSize;
out vec3 vColour;
void main() {
  if (abs(aSelected - uPass) > 0.5 || abs(aX) > 1.0e37 || abs(aY) > 1.0e37) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    gl_PointSize = 0.0;
    return;
  }
  gl_Position = vec4(aX * uScale.x, aY * uScale.y, 0.0, 1.0);
  gl_PointSize = uSize;
  vColour = aColour;
}`;

const FRAGMENT = `#version 300 es
precision highp float;
in vec3 vColour;
uniform float uPass;
uniform vec3 uGrey;
uniform float uOpacity;
out vec4 outColour;
void main() {
  vec2 d = gl_PointCoord - vec2(0.5);
  if (dot(d, d) > 0.25) discard;
  vec3 rgb = uPass > 0.5 ? vColour : uGrey;
  outColour = vec4(rgb * uOpacity, uOpacity);
}`;

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('WebGL2 is not available');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(`point shader: ${gl.getShaderInfoLog(shader) ?? 'does not compile'}`);
  return shader;
}

function link(gl: WebGL2RenderingContext): WebGLProgram {
  const program = gl.createProgram();
  if (!program) throw new Error('WebGL2 is not available');
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(`point shader: ${gl.getProgramInfoLog(program) ?? 'does not link'}`);
  return program;
}

function attribute(
  gl: WebGL2RenderingContext,
  program: WebGLProgram,
  name: string,
  data: ArrayBufferView,
  size: number,
  type: number,
  normalized: boolean,
  usage: number,
): WebGLBuffer {
  const buffer = gl.createBuffer();
  if (!buffer) throw new Error('WebGL2 is not available');
  const location = gl.getAttribLocation(program, name);
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, data, usage);
  if (location >= 0) {
    gl.enableVertexAttribArray(location);
    gl.vertexAttribPointer(location, size, type, normalized, 0, 0);
  }
  return buffer;
}

// A canvas of `width` × `height` CSS pixels drawn at the device pixel
// ratio. Throws "WebGL2 is not available" when the browser has none.
export function createPointLayer(width: number, height: number, data: PointData, style: PointStyle): PointLayer {
  const canvas = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const gl = canvas.getContext('webgl2', { premultipliedAlpha: true, alpha: true, antialias: true, preserveDrawingBuffer: true });
  if (!gl) throw new Error('WebGL2 is not available');

  const rows = data.x.length;
  const program = link(gl);
  const vao = gl.createVertexArray();
  gl.bindVertexArray(vao);
  const buffers = [
    attribute(gl, program, 'aX', relativePositions(data.x, data.xDomain), 1, gl.FLOAT, false, gl.STATIC_DRAW),
    attribute(gl, program, 'aY', relativePositions(data.y, data.yDomain), 1, gl.FLOAT, false, gl.STATIC_DRAW),
    attribute(gl, program, 'aColour', data.colours, 3, gl.UNSIGNED_BYTE, true, gl.STATIC_DRAW),
  ];
  const selection = new Uint8Array(rows).fill(1);
  const selectionBuffer = attribute(gl, program, 'aSelected', selection, 1, gl.UNSIGNED_BYTE, false, gl.DYNAMIC_DRAW);
  gl.bindVertexArray(null);

  const span = (d: [number, number]) => (d[1] - d[0] === 0 ? 1 : d[1] - d[0]);
  const where = (name: string) => gl.getUniformLocation(program, name);
  const uniforms = { scale: where('uScale'), pass: where('uPass'), size: where('uSize'), grey: where('uGrey'), opacity: where('uOpacity') };
  let selectedCount = rows;

  function pass(which: 0 | 1, size: number, opacity: number) {
    if (!gl) return;
    gl.uniform1f(uniforms.pass, which);
    gl.uniform1f(uniforms.size, size * ratio);
    gl.uniform1f(uniforms.opacity, opacity);
    gl.drawArrays(gl.POINTS, 0, rows);
  }

  return {
    canvas,
    setSelection(mask, count) {
      selection.set(mask.subarray(0, rows));
      selectedCount = count;
      gl.bindBuffer(gl.ARRAY_BUFFER, selectionBuffer);
      gl.bufferSubData(gl.ARRAY_BUFFER, 0, selection);
    },
    draw() {
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      gl.useProgram(program);
      gl.bindVertexArray(vao);
      gl.uniform2f(uniforms.scale, 2 / span(data.xDomain), 2 / span(data.yDomain));
      gl.uniform3f(uniforms.grey, ...UNSELECTED_RGB);
      const styles = passStyle(rows, selectedCount, style);
      pass(0, styles.unselected.size, styles.unselected.opacity);
      pass(1, styles.selected.size, styles.selected.opacity);
      gl.bindVertexArray(null);
    },
    destroy() {
      for (const b of [...buffers, selectionBuffer]) gl.deleteBuffer(b);
      gl.deleteVertexArray(vao);
      gl.deleteProgram(program);
      // browsers keep only a few contexts alive; a rebuilt view must not
      // push out another view's
      gl.getExtension('WEBGL_lose_context')?.loseContext();
      canvas.remove();
    },
  };
}
