// The model's analysis as read from its answer, and the checked form that reaches the prompt.

export interface AnalysisRole {
  value: string;
  evidence: string;
}

export interface AnalysisItem {
  text: string;
  evidence: string;
  repeats_task?: true;
  turned_down?: true;
}

export interface Analysis {
  task_type: string;
  task: string;
  role: AnalysisRole | null;
  context: AnalysisItem[];
  constraints: AnalysisItem[];
  output_format: AnalysisItem | null;
  missing_info: string[];
}

export interface CheckedAnalysis {
  task_type: string;
  task: string;
  role: string | null;
  context: string[];
  constraints: string[];
  output_format: string | null;
  missing_info: string[];
}

export type DroppedField = 'role' | 'task' | 'context' | 'constraints' | 'output_format';
export type DroppedReason = 'no-evidence' | 'evidence-not-in-transcript' | 'invented-number' | 'from-attachment';

export interface DroppedItem {
  field: DroppedField;
  text: string;
  reason: DroppedReason;
}

export interface DroppedDetails {
  count: number;
  items?: DroppedItem[];
}
