import { describe, expect, it } from 'vitest'
import { colorForSliderPosition, getContrastColor, hoverBackground, hslToHex } from '../../src/utils/color'

describe('getContrastColor', () => {
  const cases = [
    { color: '#FFFEF5', expected: '#1a1a2e', why: 'the default toolbar colour is light' },
    { color: '#fffef5', expected: '#1a1a2e', why: 'lower case reads the same' },
    { color: '#000000', expected: '#ffffff', why: 'black' },
    { color: '#ffffff', expected: '#1a1a2e', why: 'white' },
    // 0.299*153 + 0.587*153 + 0.114*153 = 153 = 0.6 * 255: exactly 0.6 is not "greater"
    { color: '#999999', expected: '#ffffff', why: 'a luminance of exactly 0.6 gives white text' },
    { color: '#9a9a9a', expected: '#1a1a2e', why: 'just above 0.6 gives dark text' },
    { color: 'ffcccc', expected: '#1a1a2e', why: 'without the leading #' },
  ]
  it.each(cases)('$color → $expected ($why)', ({ color, expected }) => {
    expect(getContrastColor(color)).toBe(expected)
  })

  it('gives the hover tint that goes with the text colour', () => {
    expect(hoverBackground(getContrastColor('#FFFEF5'))).toBe('rgba(0,0,0,0.08)')
    expect(hoverBackground(getContrastColor('#b30000'))).toBe('rgba(255,255,255,0.15)')
  })
})

describe('hslToHex', () => {
  const cases = [
    { hsl: [0, 100, 50], expected: '#ff0000' },
    { hsl: [120, 100, 25], expected: '#008000' },
    { hsl: [240, 100, 50], expected: '#0000ff' },
    { hsl: [0, 0, 100], expected: '#ffffff' },
    { hsl: [0, 0, 0], expected: '#000000' },
    { hsl: [360, 100, 90], expected: '#ffcccc' },
  ] as const
  it.each(cases)('hsl($hsl) → $expected', ({ hsl, expected }) => {
    expect(hslToHex(hsl[0], hsl[1], hsl[2])).toBe(expected)
  })
})

describe('colour slider positions', () => {
  const cases = [
    { position: 0, color: '#ffcccc', text: '#1a1a2e' },
    { position: 1, color: '#ffcfcc', text: '#1a1a2e' },
    { position: 50, color: '#ccffff', text: '#1a1a2e' },
    { position: 100, color: '#ffcccc', text: '#1a1a2e' },
    { position: 101, color: '#b30b00', text: '#ffffff' },
    { position: 115, color: '#b3a100', text: '#ffffff' },
    { position: 116, color: '#b3ab00', text: '#1a1a2e' },
    { position: 117, color: '#afb300', text: '#1a1a2e' },
    { position: 118, color: '#a4b300', text: '#1a1a2e' },
    { position: 119, color: '#9ab300', text: '#ffffff' },
    { position: 200, color: '#b30000', text: '#ffffff' },
  ]
  it.each(cases)('position $position → $color with text $text', ({ position, color, text }) => {
    expect(colorForSliderPosition(position)).toBe(color)
    expect(getContrastColor(colorForSliderPosition(position))).toBe(text)
  })

  it('gives dark text on every pastel position and white text on the dark ones but 116 to 118', () => {
    const darkTextPositions: number[] = []
    for (let p = 0; p <= 200; p++) {
      if (getContrastColor(colorForSliderPosition(p)) === '#1a1a2e') darkTextPositions.push(p)
    }
    const pastel = Array.from({ length: 101 }, (_, p) => p)
    expect(darkTextPositions).toEqual([...pastel, 116, 117, 118])
  })
})
