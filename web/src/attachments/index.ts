export * from './attachments';
export * from './redact';
