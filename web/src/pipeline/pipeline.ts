// Turns a transcript into a checked prompt: filler stripping, a cleanup and an analysis through the
// language model (each with one repair round), validation against the spoken words, rendering.

import type { AttachmentPreview } from '../attachments/attachments';
import { throwIfAborted } from '../session/abort';
import type { CheckedAnalysis, DroppedDetails } from './analysis';
import { ParseError, parseAnalysisAnswer, parseCleanupAnswer } from './answers';
import { stripFillers } from './fillers';
import type { AnswerFormat, ChatMessage, OllamaChatClient } from './ollamaClient';
import { renderMinimalPrompt, renderPrompt } from './render';
import { REPAIR_MESSAGE, analysisSchema, buildAnalysisMessages, buildCleanupMessages, cleanupSchema } from './texts';
import { validateAnalysis } from './validate';

export type PipelineStage = 'normalize' | 'analyze' | 'render';

export type ChatClient = Pick<OllamaChatClient, 'chat'>;

export interface PipelineRequest {
  transcript: string;
  attachments?: readonly AttachmentPreview[];
  vocabulary?: readonly string[];
  llm: ChatClient;
  signal?: AbortSignal;
  onStage?: (stage: PipelineStage, data: Record<string, unknown>) => void;
}

export interface PipelineResult {
  prompt: string;
  degraded: boolean;
  stage0_text: string;
  clean_text: string;
  analysis: CheckedAnalysis | null;
  dropped: DroppedDetails;
  warnings: string[];
}

export class EmptyTranscriptError extends Error {
  constructor() {
    super('There is nothing to process: the transcript is empty.');
    this.name = 'EmptyTranscriptError';
  }
}

export const CLEANUP_UNREADABLE = "The language model's cleanup answer could not be read, so a minimal prompt was made.";
export const CLEANUP_GREW = 'The cleanup added too much text, so the original wording was used.';
export const ANALYSIS_UNREADABLE = "The language model's analysis could not be read, so a minimal prompt was made.";
export const droppedWarning = (count: number): string =>
  `${count} detail(s) the model added could not be backed by your words and were left out.`;

type StepOutcome<T> = { ok: true; value: T } | { ok: false; reason: string };

/** One model step: a request, and one repair request when the answer cannot be read. */
export async function chatWithRepair<T>(
  llm: ChatClient,
  messages: readonly ChatMessage[],
  schema: AnswerFormat,
  read: (answer: string) => T,
  signal?: AbortSignal,
): Promise<StepOutcome<T>> {
  throwIfAborted(signal);
  const first = await llm.chat({ messages, schema, signal });
  try {
    return { ok: true, value: read(first) };
  } catch (failure) {
    if (!(failure instanceof ParseError)) throw failure;
  }
  throwIfAborted(signal);
  const repair: ChatMessage[] = [
    ...messages,
    { role: 'assistant', content: first },
    { role: 'user', content: REPAIR_MESSAGE },
  ];
  const second = await llm.chat({ messages: repair, schema, signal });
  try {
    return { ok: true, value: read(second) };
  } catch (failure) {
    if (failure instanceof ParseError) return { ok: false, reason: failure.message };
    throw failure;
  }
}

export async function PromptPipeline(request: PipelineRequest): Promise<PipelineResult> {
  const { llm, signal, onStage } = request;
  const attachments = request.attachments ?? [];
  const warnings: string[] = [];
  throwIfAborted(signal);

  const stage0 = stripFillers(request.transcript);
  if (stage0 === '') throw new EmptyTranscriptError();

  const degraded = (text: string): PipelineResult => {
    const prompt = renderMinimalPrompt(text, attachments);
    onStage?.('render', { prompt });
    return { prompt, degraded: true, stage0_text: stage0, clean_text: text, analysis: null, dropped: { count: 0 }, warnings };
  };

  const cleanup = await chatWithRepair(
    llm,
    buildCleanupMessages(stage0, request.vocabulary ?? []),
    cleanupSchema,
    parseCleanupAnswer,
    signal,
  );
  if (!cleanup.ok) {
    warnings.push(CLEANUP_UNREADABLE);
    return degraded(stage0);
  }
  let clean = cleanup.value;
  if (clean.length > 1.3 * stage0.length + 30) {
    warnings.push(CLEANUP_GREW);
    clean = stage0;
  }
  onStage?.('normalize', { clean_text: clean });
  throwIfAborted(signal);

  const analysisStep = await chatWithRepair(
    llm,
    buildAnalysisMessages(clean, attachments),
    analysisSchema,
    parseAnalysisAnswer,
    signal,
  );
  if (!analysisStep.ok) {
    warnings.push(ANALYSIS_UNREADABLE);
    return degraded(clean);
  }

  const attachmentText = attachments
    .map((attachment) => attachment.preview ?? '')
    .filter((preview) => preview !== '');
  const { analysis, dropped } = validateAnalysis(analysisStep.value, {
    transcript: request.transcript,
    stage0,
    clean,
    attachmentText,
  });
  if (dropped.count > 0) warnings.push(droppedWarning(dropped.count));
  onStage?.('analyze', { analysis, dropped });
  throwIfAborted(signal);

  const prompt = renderPrompt(analysis, attachments);
  onStage?.('render', { prompt });
  return { prompt, degraded: false, stage0_text: stage0, clean_text: clean, analysis, dropped, warnings };
}
