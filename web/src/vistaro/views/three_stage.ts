// The stage of the 3-D views: a WebGL canvas with a perspective camera that
// orbits on drag and zooms on scroll, an SVG overlay for labels, and the
// legend line under it. It draws only when something changed (no animation loop),
// and `dispose` frees every GPU resource of the scene.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { svgElement, type Panel } from '../frame';

export interface Stage {
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  canvas: HTMLCanvasElement;
  overlay: SVGGElement; // redrawn labels go here
  render(): void;
  onRender(hook: () => void): void;
  // The screen position of a point of the scene, or null behind the camera.
  project(point: THREE.Vector3): [number, number] | null;
  legend(text: string): void;
  dispose(): void;
}

export function createStage(panel: Panel, width: number, height: number, cameraAt: [number, number, number]): Stage {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(width, height);
  const canvas = renderer.domElement;
  canvas.style.cssText += 'position: absolute; left: 0; top: 0;';
  panel.body.insertBefore(canvas, panel.svg);
  // The overlay only shows; the canvas under it takes the pointer.
  panel.svg.style.pointerEvents = 'none';

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(45, width / Math.max(1, height), 0.01, 100);
  camera.position.set(...cameraAt);
  camera.lookAt(0, 0, 0);
  const controls = new OrbitControls(camera, canvas);
  const overlay = svgElement('g', { class: 'vistaro-labels' });
  panel.svg.append(overlay);
  const hooks: Array<() => void> = [];
  let legendLine: HTMLElement | null = null;

  const render = () => {
    renderer.render(scene, camera);
    for (const hook of hooks) hook();
  };
  controls.addEventListener('change', render);

  return {
    scene,
    camera,
    canvas,
    overlay,
    render,
    onRender: (hook) => hooks.push(hook),
    project(point) {
      const p = point.clone().project(camera);
      if (p.z > 1 || p.z < -1) return null;
      return [((p.x + 1) / 2) * width, ((1 - p.y) / 2) * height];
    },
    // Under the drawing, where a long line can wrap.
    legend(text) {
      legendLine?.remove();
      legendLine = document.createElement('div');
      legendLine.className = 'vistaro-legend-line';
      legendLine.style.cssText = `margin: 4px 0 0 8px; font: 11px system-ui, sans-serif; color: ${panel.colours.text};`;
      legendLine.textContent = text;
      panel.el.append(legendLine);
    },
    dispose() {
      controls.removeEventListener('change', render);
      controls.dispose();
      scene.traverse((object) => {
        const owner = object as Partial<THREE.Mesh>;
        owner.geometry?.dispose();
        const material = owner.material;
        if (Array.isArray(material)) material.forEach((m) => m.dispose());
        else material?.dispose();
      });
      scene.clear();
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
    },
  };
}
