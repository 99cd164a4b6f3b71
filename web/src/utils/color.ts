// Toolbar colours: the slider's colour for a position and the text colour
// that stays readable on a background.

export const darkText = '#1a1a2e'
export const lightText = '#ffffff'

/** Dark text on light backgrounds (perceived luminance above 0.6), white text otherwise. */
export function getContrastColor(color: string): string {
  const hex = color.replace('#', '')
  const red = parseInt(hex.slice(0, 2), 16)
  const green = parseInt(hex.slice(2, 4), 16)
  const blue = parseInt(hex.slice(4, 6), 16)
  const luminance = (0.299 * red + 0.587 * green + 0.114 * blue) / 255
  return luminance > 0.6 ? darkText : lightText
}

/** Hover tint of the toolbar's controls for a toolbar text colour. */
export function hoverBackground(textColor: string): string {
  return textColor === lightText ? 'rgba(255,255,255,0.15)' : 'rgba(0,0,0,0.08)'
}

/** Hue in degrees, saturation and lightness in percent, to "#rrggbb". */
export function hslToHex(hue: number, saturation: number, lightness: number): string {
  const s = saturation / 100
  const l = lightness / 100
  const a = s * Math.min(l, 1 - l)
  const channel = (n: number) => {
    const k = (n + hue / 30) % 12
    const value = l - a * Math.max(Math.min(k - 3, 9 - k, 1), -1)
    return Math.round(255 * value)
      .toString(16)
      .padStart(2, '0')
  }
  return `#${channel(0)}${channel(8)}${channel(4)}`
}

/**
 * The colour slider runs twice round the hue circle: positions 0 to 100 give
 * the pastel colours, 101 to 200 the dark ones.
 */
export function colorForSliderPosition(position: number): string {
  return position <= 100 ? hslToHex((position / 100) * 360, 100, 90) : hslToHex(((position - 100) / 100) * 360, 100, 35)
}

const sixDigitColor = /^#[0-9a-fA-F]{6}$/

/** Only a hand-edited document or the service could bring another form. */
export function isSixDigitColor(color: unknown): color is string {
  return typeof color === 'string' && sixDigitColor.test(color)
}
