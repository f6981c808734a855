/* mrres: the platform device "media_resource", to which mrmng binds. */
#include "drivers/kernel.h"

static struct platform_device *media_resource;

static int __init mrres_init(void)
{
	static const struct resource window = { .start = 0, .end = 0, .flags = IORESOURCE_MEM };

	pr_notice("exec: %s\n", __func__);
	media_resource = platform_device_register_simple("media_resource", -1, &window, 1);
	return IS_ERR(media_resource) ? PTR_ERR(media_resource) : 0;
}

static void __exit mrres_exit(void)
{
	pr_notice("exec: %s\n", __func__);
	platform_device_unregister(media_resource);
}

module_init(mrres_init);
module_exit(mrres_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The platform device of the media-resource card");
