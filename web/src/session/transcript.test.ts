import { describe, expect, it } from 'vitest';
import { TranscriptModel, splitWords } from './transcript';

function recorded(...texts: string[]): TranscriptModel {
  const model = new TranscriptModel();
  model.beginRecording();
  texts.forEach((text, id) => model.applyFinal(id, text));
  return model;
}

describe('TranscriptModel', () => {
  it('starts empty', () => {
    const model = new TranscriptModel();
    expect(model.nextId()).toBe(0);
    expect(model.text()).toBe('');
    expect(model.hasContent()).toBe(false);
    model.beginRecording();
    expect(model.debugState().idOffset).toBe(0);
  });

  it('keeps ids unique across recordings', () => {
    const model = recorded('one', 'two', 'three');
    model.applyPartial('fo');
    model.beginRecording();
    expect(model.debugState().idOffset).toBe(3);
    expect(model.snapshot().partial).toBe('');
    model.applyFinal(0, 'four');
    model.applyFinal(1, 'five');
    expect(model.snapshot().segments.map((s) => s.id)).toEqual([0, 1, 2, 3, 4]);
    expect(model.text()).toBe('one two three four five');
  });

  it('replaces a segment reported again, in place, and empties the partial', () => {
    const model = recorded('hello', 'world');
    model.applyPartial('and');
    model.applyFinal(0, 'Hello,');
    expect(model.snapshot()).toEqual({ segments: [{ id: 0, text: 'Hello,' }, { id: 1, text: 'world' }], partial: '' });
  });

  it('joins trimmed texts and skips blank ones', () => {
    const model = recorded('Hi there.', ' ');
    model.applyPartial(' again ');
    expect(model.text()).toBe('Hi there. again');
  });

  it.each<[string[], string, boolean]>([
    [[' ', '\t'], '', false],
    [[' '], 'a', true],
    [['word'], '', true],
  ])('hasContent of %j with partial %j is %s', (segments, partial, expected) => {
    const model = recorded(...segments);
    model.applyPartial(partial);
    expect(model.hasContent()).toBe(expected);
  });

  describe('setText', () => {
    it('answers false for the current text with blanks around it', () => {
      const model = recorded('a b', 'c');
      model.applyPartial('d');
      expect(model.setText('  a b c d \n')).toBe(false);
      expect(model.snapshot().partial).toBe('d');
    });

    it('makes one fresh segment of the trimmed text', () => {
      const model = recorded('a', 'b');
      expect(model.setText('  new   text ')).toBe(true);
      expect(model.snapshot()).toEqual({ segments: [{ id: 2, text: 'new   text' }], partial: '' });
    });

    it('empties the list for blanks only', () => {
      const model = recorded('a');
      expect(model.setText('   ')).toBe(true);
      expect(model.segmentCount()).toBe(0);
    });
  });

  describe('replaceWord', () => {
    it.each<[string, number, number, string]>([
      ['index -1', 0, -1, 'x'],
      ['index equal to the word count', 0, 3, 'x'],
      ['unknown segment', 7, 0, 'x'],
      ['blank replacement', 0, 1, '  '],
      ['the same word', 0, 1, ' quick '],
      ['a fractional index', 0, 0.5, 'x'],
      ['a fractional segment id', 0.5, 0, 'x'],
      ['NaN index', 0, Number.NaN, 'x'],
    ])('refuses %s', (_name, segmentId, index, replacement) => {
      const model = recorded('the  quick fox');
      expect(model.replaceWord(segmentId, index, replacement)).toBe(false);
      expect(model.snapshot().segments[0]?.text).toBe('the  quick fox');
    });

    it('replaces a word and reduces the spacing to single blanks', () => {
      const model = recorded('one  two   three four');
      expect(model.replaceWord(0, 2, ' 3 ')).toBe(true);
      expect(model.snapshot().segments).toEqual([{ id: 0, text: 'one two 3 four' }]);
    });

    it('turns a replacement with a blank into two words', () => {
      const model = recorded('set up');
      expect(model.replaceWord(0, 1, 'it up')).toBe(true);
      expect(model.snapshot().segments[0]?.text).toBe('set it up');
    });
  });

  describe('replaceRecordedAudio', () => {
    it('keeps the freed segments and appends the pass text under a fresh id', () => {
      const model = recorded('a', 'b', 'c', 'd', 'e');
      model.markAudioFreed(2);
      model.applyPartial('f');
      model.replaceRecordedAudio(' polished ');
      expect(model.snapshot()).toEqual({
        segments: [{ id: 0, text: 'a' }, { id: 1, text: 'b' }, { id: 5, text: ' polished ' }],
        partial: '',
      });
    });

    it('only drops the recorded segments for a blank text', () => {
      const model = recorded('a', 'b', 'c', 'd', 'e');
      model.markAudioFreed(2);
      model.replaceRecordedAudio('  ');
      expect(model.snapshot().segments.map((s) => s.text)).toEqual(['a', 'b']);
    });
  });

  it('keeps audioBase within the list', () => {
    const model = recorded('a', 'b', 'c');
    model.markAudioFreed(10);
    expect(model.debugState().audioBase).toBe(3);
    model.markAudioFreed(-2);
    expect(model.debugState().audioBase).toBe(0);
  });

  it('gives snapshots that later changes do not touch', () => {
    const model = recorded('a');
    const snapshot = model.snapshot();
    model.applyFinal(0, 'changed');
    model.applyPartial('p');
    expect(snapshot).toEqual({ segments: [{ id: 0, text: 'a' }], partial: '' });
  });

  it('clears everything', () => {
    const model = recorded('a', 'b');
    model.markAudioFreed();
    model.clear();
    expect(model.snapshot()).toEqual({ segments: [], partial: '' });
    expect(model.debugState()).toEqual({ idOffset: 0, audioBase: 0 });
  });
});

describe('splitWords', () => {
  it.each<[string, string[]]>([
    ['  a\tb\nc\u00a0d\u2003e  ', ['a', 'b', 'c', 'd', 'e']],
    ['', []],
    [' \n ', []],
  ])('splits %j', (text, words) => {
    expect(splitWords(text)).toEqual(words);
  });
});
