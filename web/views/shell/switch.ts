import '../../static/styles/switch.css';
import { h } from './dom';

/**
 * A switch: a label of class "switch" holding a checkbox and a slider.
 * Each change calls `onChange` with the new on/off state.
 */
export function createSwitch(
  checked: boolean,
  onChange: (on: boolean) => void,
  options: { ariaLabel?: string; key?: string } = {},
): HTMLLabelElement {
  const input = h('input', {
    type: 'checkbox',
    checked,
    attrs: { 'aria-label': options.ariaLabel, role: 'switch', 'data-focus-key': options.key },
    on: { change: () => onChange(input.checked) },
  });
  return h('label', { class: 'switch' }, input, h('span', { class: 'switch-slider', attrs: { 'aria-hidden': 'true' } }));
}
