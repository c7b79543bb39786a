/* The library creates and signs an event, then must accept it. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "cases.h"
#include "fixtures.h"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"
#include "report.h"

/* [["test","integration"]], or NULL when memory runs out. */
static cJSON *make_tags(void) {
    /* All four nodes are created before any is linked, so if one allocation fails the other three
       still stand alone and each needs its own delete. cJSON_Delete ignores NULL, which lets the
       same four calls cover whichever one failed. */
    cJSON *tags = cJSON_CreateArray();
    cJSON *tag = cJSON_CreateArray();
    cJSON *name = cJSON_CreateString("test");
    cJSON *value = cJSON_CreateString("integration");
    if (tags == NULL || tag == NULL || name == NULL || value == NULL) {
        cJSON_Delete(tags);
        cJSON_Delete(tag);
        cJSON_Delete(name);
        cJSON_Delete(value);
        return NULL;
    }
    /* Each array adopts what was added to it, so from here one delete frees all. */
    cJSON_AddItemToArray(tag, name);
    cJSON_AddItemToArray(tag, value);
    cJSON_AddItemToArray(tags, tag);
    return tags;
}

static void print_created_event(const cJSON *event) {
    /* cJSON_Print allocates the text, so it is freed here. A NULL result only changes what is
       printed; the case goes on to validation. */
    char *text = cJSON_Print(event);
    printf("Created Event JSON:\n%s\n\n", text != NULL ? text : "(unprintable: out of memory)");
    free(text);
}

int test_integration_with_event_creation(void) {
    print_test_header(TITLE_INTEGRATION_WITH_EVENT_CREATION);
    unsigned char private_key[32];
    /* The constant always decodes. */
    (void)nostr_hex_to_bytes(integration_private_key_hex, private_key, sizeof private_key);
    cJSON *tags = make_tags();

    printf("Creating event with our library...\n");
    cJSON *event = NULL;
    if (tags != NULL)
        event = nostr_create_and_sign_event(1, "Integration test message", tags, private_key,
                                            time(NULL));
    /* Reached with NULL either because make_tags ran out of memory or because the library refused
       to create the event; both count as a failed case. */
    if (event == NULL) {
        printf("❌ Event creation failed\n");
        cJSON_Delete(tags);
        return 0;
    }
    print_created_event(event);

    printf("Validating our created event...\n");
    int code = nostr_validate_event(event);
    print_expected_and_actual("", EXPECTED_CODE(NOSTR_SUCCESS), code);
    printf("%s", code == NOSTR_SUCCESS ? "✅ Our library creates valid events that pass validation\n"
                                       : "❌ Our own created event failed validation\n");
    cJSON_Delete(event);
    /* The tags are treated as still belonging to this function after creation, so they are deleted
       apart from the event, here as on the failure path. */
    cJSON_Delete(tags);
    return code == NOSTR_SUCCESS;
}
